// SPDX-License-Identifier: GPL-3.0-or-later
// Where the bridge's messages go: to the broker when connected, nowhere otherwise (everything
// retained is published again on each connection).
#pragma once

#include <string>

namespace pellora {

class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void Publish(const std::string& topic, const std::string& payload, bool retain) = 0;
};

} // namespace pellora
