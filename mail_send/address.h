// Mail addresses as the sender puts them on the wire.
#pragma once

#include <string>
#include <vector>

// The address alone from a header value: "Name <addr>" and "addr (Name)"
// give addr; a plain address is returned as it is (blanks at both ends
// removed).
std::string envelope_address(const std::string& value);

// The sender address from the "user:" and "pop_server:" settings: a user
// without "@" is completed with "@" and the server's name; a domain whose
// first three dots follow only digits becomes a domain literal
// ("joe@[10.0.0.1]").
std::string sender_address(const std::string& user, const std::string& pop_server);

// Every address of an address-list header value (To:, Cc:, Bcc:): entries
// separated by commas outside quotes, comments and angle brackets; an entry
// "Name <addr>" gives addr, "addr (Name)" and a plain addr give addr; a group
// "Name: a, b;" gives its members; what stands between angle brackets may
// itself be a list ("Bob and Carl <bob@x.org, Carl <carl@x.org>>", as some
// offline readers write a reply to two people). Entries without an address
// give nothing.
std::vector<std::string> address_list(const std::string& value);
