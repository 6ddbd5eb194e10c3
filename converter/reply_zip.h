// The offline reader's zipped reply packet: unpacked into a directory of
// the converter's own, and written anew with what is left of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a reply packet may hold: the list and one message file a reply, each
// a few kilobytes; the limits stop a packet that would fill the disk (a zip
// bomb) before it does.
constexpr int64_t kMaxUnpackedBytes = int64_t{256} << 20;  // all entries together
constexpr size_t kMaxEntries = 10000;

// Where a packet is unpacked: a directory of the converter's own in spool
// (removed when a run finds it: it is what a killed run left).
constexpr const char* kUnpackDir = "spool/unpack.$$$";

// One file of a packet: its name in the packet and where it was unpacked.
struct PacketFile {
  std::string name;
  std::string path;
};

// Whether `name` is a plain file name, one that stays in the directory it
// is unpacked into; otherwise `*why` says what it is.
bool plain_entry_name(const std::string& name, std::string* why);

// Unpacks the zip `packet` into `dir`, a new directory it makes. Every entry
// must be a plain file with a plain name, each name once (without regard to
// case), and all of them together at most kMaxUnpackedBytes, as the packet
// declares them and as they unpack. Returns "" and the files, or why the
// packet cannot be unpacked; then `dir` is gone again and the packet is
// untouched.
std::string unpack_packet(const std::string& packet, const std::string& dir,
                          std::vector<PacketFile>* files);

// Writes the zip `path` holding `files` (each under its name, read from its
// path), synced to the disk. Returns "" or why it cannot (then no `path`
// is left).
std::string write_packet(const std::string& path, const std::vector<PacketFile>& files);

// Removes the directory `dir` and everything in it.
void remove_tree(const std::string& dir);
