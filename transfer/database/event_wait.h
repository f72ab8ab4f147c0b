#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "transfer/database/connection.h"

namespace transfer {

/// Waits for a Firebird event (POST_EVENT in a trigger or procedure) on an attachment, so that a program learns
/// of a change the moment its transaction commits instead of asking for it now and then. The attachment goes on
/// serving statements meanwhile; it must outlive this. Used from the attachment's thread; the client library's
/// callback (on a thread of its own) only hands the news over under a mutex.
class EventWait {
public:
    /// Asks the server of `attachment` for the event `name`; raises std::runtime_error when it does not take the
    /// request within `first_answer`.
    EventWait(Connection& attachment, const std::string& name, std::chrono::seconds first_answer);
    ~EventWait();
    EventWait(const EventWait&) = delete;
    EventWait& operator=(const EventWait&) = delete;

    /// True once the event was posted (and committed) since the last call that returned true; false when
    /// `timeout` passed first or the attachment is lost (lost() says which).
    bool wait(std::chrono::milliseconds timeout);
    /// True once the attachment is gone: no event will come any more.
    bool lost() const;

    struct State;  // what the client library's callback hands over; known only to the source file

private:
    Connection& connection_;
    State* state_;  // handed to the client library's callback; freed only after the attachment has ended
    int id_ = 0;  // the server's number for the request under way

    void ask();
    void cancel();
    bool take(std::chrono::milliseconds timeout, bool& posted);
    static void fired(void* state, unsigned short length, const unsigned char* updated);
};

}  // namespace transfer
