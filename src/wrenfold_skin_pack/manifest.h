// The manifest "skin.toml" of a skin pack: its record, its reading from the
// file's bytes and its checks against the pack's files and the host.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/io/record.h"
#include "wrenfold_skin_pack/files.h"
#include "wrenfold_skin_pack/limits.h"
#include "wrenfold_skin_pack/report.h"

namespace wrenfold_skin_pack::manifest {

struct Creator {
  std::string name;
  std::optional<std::string> role;
  std::optional<std::string> url;
};

// Where an asset comes from.
enum class Origin : std::uint8_t {
  Original,    // made by the pack's creators
  Generated,   // made with a generating tool
  Derived,     // made from another's work
  ThirdParty,  // another's work
};

struct Asset {
  std::string path;
  Origin origin = Origin::Original;
  std::optional<std::string> author;
  std::optional<std::string> tool;
  std::optional<std::string> source;
  std::optional<std::string> license;
  std::optional<std::string> sha256;
  std::optional<std::string> note;
};

struct Notice {
  std::string name;
  std::string license;
  std::string file;
};

struct Declarations {
  bool rights_to_distribute = false;
  bool authorizes_customer_licensing = false;
  std::optional<std::string> agreement;
  std::string declared_by;
  std::string declared_on;
};

struct Manifest {
  std::uint32_t format = 0;
  std::string id;
  std::string name;
  std::string version;
  std::string plugin;
  std::optional<std::string> requires_;  // key "requires"
  std::optional<std::string> summary;
  std::string license;
  std::vector<std::string> license_files;
  std::vector<Creator> creators;
  std::vector<Asset> assets;
  std::vector<Notice> notices;
  std::optional<Declarations> declarations;
  // The look table as written, read by the look layer.
  std::optional<base::record::Raw> look;
};

void describe(base::record::Fields& f, Creator& c);
void describe(base::record::Fields& f, Asset& a);
void describe(base::record::Fields& f, Notice& n);
void describe(base::record::Fields& f, Declarations& d);
void describe(base::record::Fields& f, Manifest& m);

constexpr auto words(std::type_identity<Origin>) {
  return std::array{std::pair{std::string_view("original"), Origin::Original},
                    std::pair{std::string_view("generated"), Origin::Generated},
                    std::pair{std::string_view("derived"), Origin::Derived},
                    std::pair{std::string_view("third-party"), Origin::ThirdParty}};
}

// Reads the bytes of "skin.toml". Without a manifest it has added exactly
// one rejected finding about "skin.toml".
std::optional<Manifest> read(std::string_view bytes, Report& report);

// Tests a read manifest against the pack's files and the host, adding
// findings. `signed_first_party`: the pack carries a valid first-party
// signature.
void check(const Manifest& manifest, const Files& files, const PackContext& context, bool signed_first_party,
           Report& report);

// "major.minor.patch", each part 1 to 6 ASCII digits.
bool valid_version(std::string_view text);
// Not blank once trimmed, at most `max_chars` characters in all, and no
// control character (below U+0020, U+007F to U+009F).
bool plain(std::string_view text, std::size_t max_chars) noexcept;
// Whether version `a` is newer than `b`, comparing dotted numbers part by
// part (a part that is no number counts as 0; the longer list wins a tie).
bool newer(std::string_view a, std::string_view b);

}  // namespace wrenfold_skin_pack::manifest
