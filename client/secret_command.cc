/*
 * Turns a login setting into a secret: read_secret asks for the command setting first and hands a
 * non-empty one to secret_from_command, which runs it and keeps only its first line.
 */
#include "client/secret_command.h"

#include "platform/process.h"

bool secret_from_command(const std::string& key, const std::string& command, std::string* secret,
                         std::string* error) {
  std::string out;
  int code = 0;
  plat::RunStatus r = plat::run_capture(command, &out, &code);
  std::string line = out.substr(0, out.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // The rest of the output is wiped too: it may hold more than the secret.
  out.assign(out.size(), '\0');
  // The wipe keeps the length of `out`, so out.empty() below still tells no output from an empty
  // first line.
  if (r != plat::RunStatus::kRan) {
    *error = key + " cannot start the command";
  } else if (code > 0xff) {
    *error = key + " the command was ended by a signal";
  } else if (code != 0) {
    *error = key + " the command failed (exit code " + std::to_string(code) + ")";
  } else if (line.empty()) {
    *error = key + " the command gave no " + (out.empty() ? "output" : "first line");
  } else {
    *secret = line;
    return true;
  }
  line.assign(line.size(), '\0');
  return false;
}

bool read_secret(const SecretReader& get, const SecretReader& get_secret, const std::string& key,
                 const std::string& command_key, std::string* secret, std::string* error) {
  std::string command;
  get(command_key, &command);
  if (command.empty()) {
    // With an empty `key` the call still succeeds and `*secret` stays as it was.
    if (!key.empty()) get_secret(key, secret);
    return true;
  }
  return secret_from_command(command_key, command, secret, error);
}
