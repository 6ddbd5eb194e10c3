// The shared client configuration file (zm_tcp.cfg): one "key: value"
// setting a line, read afresh for every key.
#pragma once

#include <string>

constexpr const char* kDefaultConfigFile = "zm_tcp.cfg";

// The value of `key` (written with its colon, matched without regard to
// case) in the configuration text `text` (lines ended by LF or CR LF). The
// first line that contains the key anywhere decides: when the key stands at
// the start of that line, the value is the rest of the line without blanks
// at either end and without a "#" comment; otherwise (the key is mentioned
// first elsewhere, or not at all) the value is empty. Tabs are kept.
std::string cfg_value(const std::string& text, const std::string& key);

// The same for a secret (a password): a value written in double quotes is
// taken as it stands between them, "#" and blanks included; any other value
// as by cfg_value.
std::string cfg_secret_value(const std::string& text, const std::string& key);

// cfg_value and cfg_secret_value on the file `file`: false (an empty value)
// when it cannot be opened.
bool cfg_get(const std::string& file, const std::string& key, std::string* value);
bool cfg_get_secret(const std::string& file, const std::string& key, std::string* value);

// Whether `text` (the content of a settings file) holds a password: a line
// that sets "pass:", "smtp_password:" or "$authinfo_pass:". Such a file is
// created readable by its owner only.
bool cfg_holds_secret(const std::string& text);

// "Warning: F holds your password and can be read by other users (chmod 600
// F)" when the settings file `file` sets a password and others may read it;
// "" otherwise (a password from a command lives elsewhere).
std::string cfg_privacy_warning(const std::string& file);

// The configuration file a client uses: its whole command line when that is
// not empty, else zm_tcp.cfg.
std::string config_file_from_args(int argc, char** argv);

// The value of `text` as a number: its leading decimal number after blanks
// (with a sign), 0 when it does not begin with one.
long cfg_number(const std::string& text);

// Seconds turned into BIOS ticks: seconds times 18.2, rounded.
unsigned seconds_to_ticks(long seconds);

// The seconds of the setting `key` (its text `value`) as the ticks of a
// 16-bit timeout: a value below 0 or above 3600 seconds (what 16 bits of
// ticks hold) takes the nearest bound, and `*warning` then says so
// ("Warning: timeout: 99999 is out of range; 3600 is taken"); empty
// otherwise. 0 (no number) stays 0.
unsigned cfg_timeout_ticks(const std::string& key, const std::string& value, std::string* warning);
