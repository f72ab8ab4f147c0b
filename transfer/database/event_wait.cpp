#include "transfer/database/event_wait.h"

#include <ibase.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "transfer/database/isc_support.h"

namespace transfer {

// What the client library's callback (on a thread of its own) hands over: guarded by `mutex`. The event blocks
// belong to the waiting thread.
struct EventWait::State {
    std::mutex mutex;
    std::condition_variable answered;
    bool fired = false;
    bool lost = false;
    std::vector<unsigned char> updated;
    ISC_UCHAR* events = nullptr;
    ISC_UCHAR* result = nullptr;
    short length = 0;

    ~State() {
        if (events) isc_free(reinterpret_cast<ISC_SCHAR*>(events));
        if (result) isc_free(reinterpret_cast<ISC_SCHAR*>(result));
    }
};

void EventWait::fired(void* state_pointer, unsigned short length, const unsigned char* updated) {
    auto* state = static_cast<State*>(state_pointer);
    std::lock_guard<std::mutex> lock(state->mutex);
    // Called without counts when the request ends without an event: the attachment is gone or cancelled.
    if (updated && length > 0)
        state->updated.assign(updated, updated + length);
    else
        state->lost = true;
    state->fired = true;
    state->answered.notify_all();
}

EventWait::EventWait(const ConnectionSettings& settings, const std::string& name)
    : connection_(std::make_unique<Connection>(settings)), state_(new State) {
    state_->length = static_cast<short>(isc_event_block(&state_->events, &state_->result, 1, name.c_str()));
    // The server answers the first request at once, with the counts so far: they are no news.
    ask();
    bool ignored = false;
    const auto first = std::chrono::seconds(std::max(settings.connect_timeout_seconds, 5));
    if (!take(std::chrono::duration_cast<std::chrono::milliseconds>(first), ignored) || lost()) {
        connection_.reset();
        delete state_;
        throw std::runtime_error("the database " + settings.database + " did not take the request for its events");
    }
    ask();
}

EventWait::~EventWait() {
    if (!lost()) {
        ISC_STATUS_ARRAY status;
        ISC_LONG id = id_;
        isc_cancel_events(status, &connection_->handle_, &id);
    }
    // No callback comes once the attachment has ended.
    connection_.reset();
    delete state_;
}

void EventWait::ask() {
    ISC_STATUS_ARRAY status;
    ISC_LONG id = 0;
    isc_que_events(status, &connection_->handle_, &id, state_->length, state_->events, &EventWait::fired, state_);
    if (isc::failed(status)) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->lost = true;
        return;
    }
    id_ = id;
}

bool EventWait::take(std::chrono::milliseconds timeout, bool& posted) {
    std::vector<unsigned char> updated;
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        if (!state_->answered.wait_for(lock, timeout, [this] { return state_->fired; })) return false;
        state_->fired = false;
        posted = false;
        if (state_->lost) return true;
        updated = std::move(state_->updated);
    }
    std::memcpy(state_->result, updated.data(), std::min(updated.size(), static_cast<size_t>(state_->length)));
    ISC_ULONG counts[15] = {};
    isc_event_counts(counts, state_->length, state_->events, state_->result);
    posted = counts[0] > 0;
    return true;
}

bool EventWait::wait(std::chrono::milliseconds timeout) {
    if (lost()) return false;
    bool posted = false;
    if (!take(timeout, posted) || lost()) return false;
    ask();
    return posted;
}

bool EventWait::lost() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->lost;
}

}  // namespace transfer
