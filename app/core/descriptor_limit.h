#pragma once

namespace core {

/// Raises this process's limit of open descriptors to the most the system lets it have: every connection (a
/// console's client, a kept terminal attachment) is one, and the usual soft limit of 1,024 is soon reached.
void raise_descriptor_limit();

}  // namespace core
