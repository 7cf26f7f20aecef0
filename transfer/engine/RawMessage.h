// The raw message of the file channel: a text the new PC sends the old PC outside the file stream,
// its length first (8 bytes, big-endian in the first 4), the old PC's one-byte flag, then the text.
// Each side has the link again once when its first step fails.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Cargoline_export.h"
#include "FileChannelSession.h"

namespace cargoline::raw_message {

// The connection as it is now (null when there is none).
using SessionOf = std::function<std::shared_ptr<ISession>()>;

// The largest raw message the new PC may announce.
constexpr uint64_t MAX_BYTES = 1u << 20;

// The new PC's side; reAccept takes the old PC's next connection. An empty message sends nothing.
CARGOLINE_EXPORT void Send(const SessionOf& session, const std::function<void()>& reAccept,
                           const std::string& message);

// The old PC's side; reconnect has the link again (false when it could not). The text up to its
// first zero byte, or what came of it before the link failed; empty when its length is refused.
CARGOLINE_EXPORT std::string Receive(const SessionOf& session, const std::function<bool()>& reconnect);

} // namespace cargoline::raw_message
