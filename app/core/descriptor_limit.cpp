/*
 * Lifts the soft open-file limit to the hard one.
 */
#include "app/core/descriptor_limit.h"

#include <sys/resource.h>

namespace core {

void raise_descriptor_limit() {
    rlimit files{};
    // Nothing changes when the limits cannot be read or the soft limit already equals the hard
    // one. If setrlimit refuses, its result is ignored and the limit stays where it was.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

}  // namespace core
