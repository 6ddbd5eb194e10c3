// How it works: the packet is read with libzip (through the kit's files:
// zip_file_source.h), which checks the archive's
// directory against its entries and each entry's checksum. Every entry is
// looked at before anything is written: a name that is not a plain file
// name, a link or directory, an encrypted entry, a name twice, too many
// entries or too many bytes as the packet declares them refuse the whole
// packet. The entries are then unpacked into a directory made for them,
// counting the bytes as they come, so that a packet declaring less than it
// holds stops at the limit too.
#include "converter/reply_zip.h"

#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <memory>
#include <set>

#include "converter/messages.h"
#include "converter/zip_file_source.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/names.h"

namespace {

// The zip `path` opened for reading through the kit's files; nullptr with
// `*why` set when it cannot be.
zip_t* open_packet(const std::string& path, std::string* why) {
  zip_error_t error;
  zip_error_init(&error);
  zip_t* z = nullptr;
  if (zip_source_t* source = zip_reading_source(path, &error)) {
    z = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!z) zip_source_free(source);
  }
  if (!z) *why = plat::lower(zip_error_strerror(&error));
  zip_error_fini(&error);
  return z;
}

std::string megabytes(int64_t n) { return std::to_string(n >> 20) + " MB"; }

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// What the entry `i` is when it is no plain file ("" when it is one).
std::string entry_kind(zip_t* z, zip_uint64_t i) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(z, i, 0, &opsys, &attributes) != 0) return "";
  if (opsys == ZIP_OPSYS_UNIX) {
    unsigned type = (attributes >> 16) & S_IFMT;
    if (type == S_IFLNK) return "a symbolic link";
    if (type == S_IFDIR) return "a directory";
    if (type != 0 && type != S_IFREG) return "not a plain file";
  } else if (opsys == ZIP_OPSYS_DOS && (attributes & 0x10) != 0) {
    return "a directory";
  }
  return "";
}

}  // namespace

bool plain_entry_name(const std::string& name, std::string* why) {
  if (name.empty()) {
    *why = "has no name";
  } else if (name == "." || name == "..") {
    *why = "names a directory";
  } else if (name.find_first_of("/\\") != std::string::npos) {
    *why = "holds a directory part";
  } else if (name.find(':') != std::string::npos) {
    *why = "holds a drive";
  } else if (name.size() > 255) {
    *why = "is longer than 255 characters";
  } else {
    for (unsigned char c : name)
      if (c < 0x20 || c == 0x7F) {
        *why = "holds a control character";
        return false;
      }
    return true;
  }
  return false;
}

std::string unpack_packet(const std::string& packet, const std::string& dir,
                          std::vector<PacketFile>* files) {
  files->clear();
  const std::string path = plat::resolve_existing(plat::normalize_name(packet));
  std::string why_not;
  std::unique_ptr<zip_t, ZipCloser> z(open_packet(path, &why_not));
  if (!z) return "it is not a zip archive that can be read (" + why_not + ")";
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  if (count < 0) return "its list of entries cannot be read";
  if (static_cast<uint64_t>(count) > kMaxEntries)
    return "it holds " + std::to_string(count) + " entries, more than the " + std::to_string(kMaxEntries) +
           " a reply packet may hold; nothing unpacked";
  std::set<std::string> seen;
  std::vector<int64_t> sizes;  // as declared, -1 when not
  int64_t declared = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    if (zip_stat_index(z.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      return "entry " + std::to_string(i + 1) + " cannot be read";
    const std::string name = st.name;
    std::string why;
    if (!plain_entry_name(name, &why)) return "the entry \"" + name + "\" " + why + "; nothing unpacked";
    std::string kind = entry_kind(z.get(), i);
    if (!kind.empty()) return "the entry \"" + name + "\" is " + kind + "; nothing unpacked";
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      return "the entry \"" + name + "\" is encrypted; nothing unpacked";
    if (!seen.insert(plat::lower(name)).second)
      return "the name \"" + name + "\" stands twice in it; nothing unpacked";
    if (st.valid & ZIP_STAT_SIZE) {
      if (st.size > static_cast<zip_uint64_t>(kMaxUnpackedBytes - declared))
        return "it would unpack to more than " + megabytes(kMaxUnpackedBytes) +
               ", far more than replies take (a damaged or hostile packet); nothing unpacked";
      declared += static_cast<int64_t>(st.size);
    }
    files->push_back({name, ""});
    sizes.push_back((st.valid & ZIP_STAT_SIZE) ? static_cast<int64_t>(st.size) : -1);
  }

  remove_tree(dir);
  if (int e = plat::make_dir(dir)) {
    files->clear();
    return "the directory " + dir + " to unpack it into cannot be made: " + describe_error(e);
  }
  ::chmod(plat::resolve_existing(dir).c_str(), 0700);
  auto fail = [&](const std::string& why) {
    remove_tree(dir);
    files->clear();
    return why;
  };
  int64_t total = 0;
  static char buf[65536];
  for (zip_uint64_t i = 0; i < files->size(); ++i) {
    PacketFile& f = (*files)[i];
    std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(z.get(), i, 0));
    if (!in) return fail("the entry \"" + f.name + "\" cannot be read (" +
                         plat::lower(zip_strerror(z.get())) + "); nothing unpacked");
    plat::ByteFile out;
    if (int e = out.open(dir + "/" + f.name, plat::FileMode::kWrite))
      return fail("cannot unpack \"" + f.name + "\": " + describe_error(e) + "; nothing unpacked");
    f.path = out.path();
    int64_t got = 0;
    for (;;) {
      zip_int64_t n = zip_fread(in.get(), buf, sizeof buf);
      if (n < 0)
        return fail("the entry \"" + f.name + "\" cannot be read (" + plat::lower(zip_file_strerror(in.get())) +
                    "); nothing unpacked");
      if (n == 0) break;
      total += n;
      got += n;
      if (sizes[i] >= 0 && got > sizes[i])
        return fail("the entry \"" + f.name + "\" holds more than the " + std::to_string(sizes[i]) +
                    " bytes it declares (a damaged or hostile packet); nothing unpacked");
      if (total > kMaxUnpackedBytes)
        return fail("it unpacks to more than " + megabytes(kMaxUnpackedBytes) +
                    ", far more than replies take (a damaged or hostile packet); nothing unpacked");
      if (int e = out.write(buf, static_cast<size_t>(n)))
        return fail("cannot unpack \"" + f.name + "\": " + describe_error(e) + "; nothing unpacked");
    }
    if (int e = out.close()) return fail("cannot unpack \"" + f.name + "\": " + describe_error(e) + "; nothing unpacked");
  }
  return "";
}

std::string write_packet(const std::string& path, const std::vector<PacketFile>& files) {
  const std::string target = plat::name_for_create(plat::normalize_name(path));
  std::vector<std::string> contents(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    plat::ByteFile f;
    if (int e = f.open(files[i].path, plat::FileMode::kRead)) return "cannot read " + files[i].path + ": " + describe_error(e);
    char buf[65536];
    long n;
    while ((n = f.read(buf, sizeof buf)) > 0) contents[i].append(buf, static_cast<size_t>(n));
    if (n < 0) return "cannot read " + files[i].path + ": " + describe_error(plat::kDosReadFault);
  }
  int dos_error = 0;
  zip_error_t error;
  zip_error_init(&error);
  zip_t* z = nullptr;
  if (zip_source_t* source = zip_writing_source(target, &dos_error, &error)) {
    z = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z) zip_source_free(source);
  }
  std::string why_not = plat::lower(zip_error_strerror(&error));
  zip_error_fini(&error);
  if (!z) return "cannot write it (" + why_not + ")";
  for (size_t i = 0; i < files.size(); ++i) {
    zip_source_t* s = zip_source_buffer(z, contents[i].data(), contents[i].size(), 0);
    if (!s || zip_file_add(z, files[i].name.c_str(), s, ZIP_FL_ENC_GUESS) < 0) {
      std::string why = plat::lower(zip_strerror(z));
      if (s) zip_source_free(s);
      zip_discard(z);
      return "cannot write it (" + why + ")";
    }
  }
  // The source syncs the packet to the disk before the close counts as done
  // (the change that puts it in place comes after), and removes what it
  // wrote when the close fails.
  if (zip_close(z) != 0) {
    std::string why = dos_error ? ": " + describe_error(dos_error) : " (" + plat::lower(zip_strerror(z)) + ")";
    zip_discard(z);
    plat::remove_file(target);
    return "cannot write it" + why;
  }
  return "";
}

void remove_tree(const std::string& dir) {
  std::error_code ignored;
  std::filesystem::remove_all(plat::resolve_existing(plat::normalize_name(dir)), ignored);
}
