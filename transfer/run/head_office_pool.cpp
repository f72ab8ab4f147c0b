#include "transfer/run/head_office_pool.h"

namespace transfer {

HeadOfficePool::Lease HeadOfficePool::take() {
    for (;;) {
        std::unique_ptr<Connection> kept;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (idle_.empty()) break;
            kept = std::move(idle_.back());
            idle_.pop_back();
        }
        // Asked outside the lock: a head office that hangs must not hold up the other workers' takes. The head
        // office is near, so the question costs next to nothing against a terminal's turn.
        if (kept->ping()) return Lease(*this, std::move(kept));
    }
    auto opened = std::make_unique<Connection>(settings_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++opened_;
    }
    return Lease(*this, std::move(opened));
}

void HeadOfficePool::keep(std::unique_ptr<Connection> connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(std::move(connection));
}

int HeadOfficePool::opened() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
}

}  // namespace transfer
