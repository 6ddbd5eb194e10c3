// What the redirector tells a client about its connection, besides the
// descriptor and the modes: whether TLS runs from the first byte ("1"), and
// the host name connected to (the name the server's certificate must carry).
#pragma once

constexpr const char* kLinkTlsVariable = "ZM_LINK_TLS";
constexpr const char* kLinkHostVariable = "ZM_LINK_HOST";
