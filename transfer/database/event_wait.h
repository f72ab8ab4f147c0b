#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "transfer/database/connection.h"

namespace transfer {

/// Waits for a Firebird event (POST_EVENT in a trigger or procedure) on an attachment of its own, so that a
/// program learns of a change the moment its transaction commits instead of asking for it now and then. Used from
/// one thread; the client library's callback only hands the news over under a mutex.
class EventWait {
public:
    /// Attaches with `settings` and asks the server for the event `name`; raises DatabaseError when it cannot.
    EventWait(const ConnectionSettings& settings, const std::string& name);
    ~EventWait();
    EventWait(const EventWait&) = delete;
    EventWait& operator=(const EventWait&) = delete;

    /// True once the event was posted (and committed) since the last call that returned true; false when
    /// `timeout` passed first or the attachment is lost (lost() says which).
    bool wait(std::chrono::milliseconds timeout);
    /// True once the attachment is gone: no event will come any more.
    bool lost() const;

private:
    struct State;
    std::unique_ptr<Connection> connection_;
    State* state_;  // handed to the client library's callback; freed only after the attachment has ended
    int id_ = 0;  // the server's number for the request under way

    void ask();
    bool take(std::chrono::milliseconds timeout, bool& posted);
    static void fired(void* state, unsigned short length, const unsigned char* updated);
};

}  // namespace transfer
