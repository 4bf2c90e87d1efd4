// For tests and fuzz seeds: writers of ZIP archives in memory. `zip` uses
// libzip's own writer; `raw_zip` writes what libzip will not (a name twice,
// names that are not UTF-8, sizes that lie, any method number, an end
// record declaring any count).
#pragma once

#include <zip.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace wrenfold_skin_pack::testing {

struct ZipEntry {
  std::string name{};  // ending in "/" for a folder entry
  std::string data{};
  std::int32_t method = ZIP_CM_DEFLATE;
  bool encrypted = false;                // traditional PKWARE encryption
  std::optional<std::uint32_t> unix_mode{};  // e.g. 0120777 for a link
};

// A ZIP archive of `entries`, in order, written by libzip.
inline std::string zip(const std::vector<ZipEntry>& entries) {
  const auto fail = [](std::string_view what) { throw std::runtime_error("zip writer: " + std::string(what)); };
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (out == nullptr) fail("buffer");
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  if (archive == nullptr) fail("open");
  zip_source_keep(out);
  for (const ZipEntry& e : entries) {
    zip_int64_t index = -1;
    if (e.name.ends_with('/')) {
      index = zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* data = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
      if (data == nullptr) fail("data");
      index = zip_file_add(archive, e.name.c_str(), data, ZIP_FL_ENC_UTF_8);
      if (index < 0) zip_source_free(data);
    }
    if (index < 0) fail(zip_strerror(archive));
    const auto i = static_cast<zip_uint64_t>(index);
    if (!e.name.ends_with('/') && zip_set_file_compression(archive, i, e.method, 0) != 0) fail(zip_strerror(archive));
    if (e.encrypted && zip_file_set_encryption(archive, i, ZIP_EM_TRAD_PKWARE, "secret") != 0) {
      fail(zip_strerror(archive));
    }
    if (e.unix_mode && zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, *e.unix_mode << 16) != 0) {
      fail(zip_strerror(archive));
    }
  }
  if (zip_close(archive) != 0) fail(zip_strerror(archive));
  zip_stat_t stat;
  if (zip_source_stat(out, &stat) != 0 || zip_source_open(out) != 0) fail("reopen");
  std::string bytes(stat.size, '\0');
  const zip_int64_t got = zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  if (got != static_cast<zip_int64_t>(bytes.size())) fail("read back");
  return bytes;
}

// The CRC-32 of ZIP archives.
inline std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

struct RawEntry {
  std::string name{};  // any bytes
  std::string data{};  // stored as given, whatever `method` says
  std::uint16_t method = 0;
  std::optional<std::uint32_t> declared_size{};  // the unpacked size written in the headers
  std::uint32_t unix_mode = 0100644;
};

// A ZIP archive written byte by byte; its end record declares `declared`
// entries when given, else the number written.
inline std::string raw_zip(const std::vector<RawEntry>& entries, std::optional<std::uint16_t> declared = {}) {
  std::string out;
  const auto u16 = [&](std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  const auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  std::vector<std::uint32_t> offsets;
  for (const RawEntry& e : entries) {
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    u32(0x04034b50);
    u16(20);  // version needed
    u16(0);   // flags
    u16(e.method);
    u32(0);  // time and date
    u32(crc32(e.data));
    u32(static_cast<std::uint32_t>(e.data.size()));
    u32(e.declared_size.value_or(static_cast<std::uint32_t>(e.data.size())));
    u16(static_cast<std::uint32_t>(e.name.size()));
    u16(0);
    out += e.name;
    out += e.data;
  }
  const auto directory = static_cast<std::uint32_t>(out.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RawEntry& e = entries[i];
    u32(0x02014b50);
    u16(0x0314);  // made by Unix
    u16(20);
    u16(0);
    u16(e.method);
    u32(0);
    u32(crc32(e.data));
    u32(static_cast<std::uint32_t>(e.data.size()));
    u32(e.declared_size.value_or(static_cast<std::uint32_t>(e.data.size())));
    u16(static_cast<std::uint32_t>(e.name.size()));
    u16(0);  // extra
    u16(0);  // comment
    u16(0);  // disk
    u16(0);  // internal attributes
    u32(e.unix_mode << 16);
    u32(offsets[i]);
    out += e.name;
  }
  const auto directory_size = static_cast<std::uint32_t>(out.size()) - directory;
  const std::uint16_t count = declared.value_or(static_cast<std::uint16_t>(entries.size()));
  u32(0x06054b50);
  u16(0);
  u16(0);
  u16(count);
  u16(count);
  u32(directory_size);
  u32(directory);
  u16(0);
  return out;
}

// `archive` with the unpacked size of every entry named `name` changed in
// its local header and its central directory record to `size`.
inline std::string declare_size(std::string archive, std::string_view name, std::uint32_t size) {
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) archive[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const auto at16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(archive[at]) |
                                    (static_cast<unsigned char>(archive[at + 1]) << 8));
  };
  for (std::size_t at = 0; at + 46 <= archive.size(); ++at) {
    const std::string_view here(archive.data() + at, 4);
    if (here == std::string_view("PK\x03\x04", 4) && archive.compare(at + 30, at16(at + 26), name) == 0 &&
        at16(at + 26) == name.size()) {
      put32(at + 22, size);
    } else if (here == std::string_view("PK\x01\x02", 4) && at16(at + 28) == name.size() &&
               archive.compare(at + 46, name.size(), name) == 0) {
      put32(at + 24, size);
    }
  }
  return archive;
}

}  // namespace wrenfold_skin_pack::testing
