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

EventWait::EventWait(Connection& attachment, const std::string& name, std::chrono::seconds first_answer)
    : connection_(attachment), state_(new State) {
    state_->length = static_cast<short>(isc_event_block(&state_->events, &state_->result, 1, name.c_str()));
    // The server answers the first request at once, with the counts so far: they are no news.
    ask();
    bool ignored = false;
    if (!take(std::chrono::duration_cast<std::chrono::milliseconds>(first_answer), ignored) || lost()) {
        cancel();
        throw std::runtime_error("the database " + attachment.database() + " did not take the request for its events");
    }
    ask();
}

EventWait::~EventWait() { cancel(); }

namespace {

// The client library may still be delivering a callback while a request is cancelled: a state it was handed is
// never freed, only retired here (a few hundred bytes for each time the events are followed anew).
std::mutex retired_mutex;
std::vector<std::unique_ptr<EventWait::State>>& retired() {
    static std::vector<std::unique_ptr<EventWait::State>> states;
    return states;
}

}  // namespace

void EventWait::cancel() {
    if (!lost()) {
        ISC_STATUS_ARRAY status;
        ISC_LONG id = id_;
        isc_cancel_events(status, &connection_.handle_, &id);
    }
    std::lock_guard<std::mutex> lock(retired_mutex);
    retired().emplace_back(state_);
    state_ = nullptr;
}

void EventWait::ask() {
    ISC_STATUS_ARRAY status;
    ISC_LONG id = 0;
    isc_que_events(status, &connection_.handle_, &id, state_->length, state_->events, &EventWait::fired, state_);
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
