// Secrets from a command (a keyring, `pass`, an OAuth helper) instead of a
// settings file: the command's first output line is the secret.
#pragma once

#include <functional>
#include <string>

// Runs `command` (the value of the setting `key`, e.g. "pass_command:") and
// puts the first line of what it writes, without its line end, into
// `*secret`. False when the command cannot be started, fails or gives an
// empty first line; `*error` then names the key and what went wrong, never
// what the command wrote.
bool secret_from_command(const std::string& key, const std::string& command, std::string* secret,
                         std::string* error);

// Reads a setting: the value of `key` (with its colon) into `*value`.
using SecretReader = std::function<void(const std::string& key, std::string* value)>;

// The secret of a login: the output of the command of `command_key` when
// that setting is not empty (the command runs only then), else the value of
// `key` read by `get_secret` (which takes a quoted value as it stands).
// False with `*error` set when the command fails.
bool read_secret(const SecretReader& get, const SecretReader& get_secret, const std::string& key,
                 const std::string& command_key, std::string* secret, std::string* error);
