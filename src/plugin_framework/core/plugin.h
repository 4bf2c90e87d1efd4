// The framework's plug-in interface: what a plug-in type offers, and the
// identity and capabilities that the format wrappers (CLAP, VST3) and the
// standalone bridge present to their hosts.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "plugin_framework/core/buffer.h"
#include "plugin_framework/core/context.h"
#include "plugin_framework/core/editor.h"

namespace plugin_framework {

class Params;

// A named audio port with its channel count.
struct PortDescription {
  std::string_view name{};
  std::uint32_t channels = 0;
};

// One audio port of a layout as hosts list them.
struct LayoutPort {
  std::string_view name{};
  std::uint32_t channels = 0;
  bool main = false;
  std::size_t aux_index = 0;  // of an auxiliary port: its place in aux_inputs or aux_outputs
};

// One audio layout a plug-in can run in. A main port with 0 channels is absent.
struct AudioIoLayout {
  std::string_view name{};
  std::uint32_t main_input_channels = 0;
  std::uint32_t main_output_channels = 0;
  std::span<const PortDescription> aux_inputs{};
  std::span<const PortDescription> aux_outputs{};
  std::string_view main_input_name = "Input";
  std::string_view main_output_name = "Output";

  // Hosts list the ports of each direction with the main port first (when it
  // has channels), then the auxiliary ports in order.
  std::uint32_t port_count(bool is_input) const {
    const std::uint32_t main = is_input ? main_input_channels : main_output_channels;
    return (main > 0 ? 1 : 0) + static_cast<std::uint32_t>((is_input ? aux_inputs : aux_outputs).size());
  }
  std::optional<LayoutPort> port(std::uint32_t index, bool is_input) const {
    if (index >= port_count(is_input)) return std::nullopt;
    const std::uint32_t main = is_input ? main_input_channels : main_output_channels;
    if (main > 0 && index == 0) return LayoutPort{is_input ? main_input_name : main_output_name, main, true, 0};
    const std::size_t aux = index - (main > 0 ? 1 : 0);
    const PortDescription& port = (is_input ? aux_inputs : aux_outputs)[aux];
    return LayoutPort{port.name, port.channels, false, aux};
  }
};

// The host's audio settings while the plug-in is active.
struct BufferConfig {
  double sample_rate = 0.0;
  std::uint32_t min_buffer_size = 0;  // 0: not announced
  std::uint32_t max_buffer_size = 0;
  ProcessMode process_mode = ProcessMode::realtime;
};

// How much note input or output a plug-in takes.
enum class MidiConfig : std::uint8_t {
  none,
  basic,     // notes, choke, note expressions (polyphonic pressure and the like)
  midi_cc,   // basic plus channel pressure, pitch bend, controllers and programs
};

enum class ProcessStatus : std::uint8_t {
  normal,      // the host may stop calling while its input is silent
  keep_alive,  // keep calling: the plug-in still sounds
};

// Identity and capabilities of a plug-in type; the same for every format.
struct PluginInfo {
  std::string_view name{};
  std::string_view vendor{};
  std::string_view url{};  // home page; also the CLAP manual and support addresses
  std::string_view email{};  // may be empty
  std::string_view version{};

  std::string_view clap_id{};
  std::string_view clap_description{};
  std::span<const char* const> clap_features{};  // in the order the host sees them

  std::array<char, 16> vst3_class_id{};
  std::string_view vst3_subcategories{};  // joined with '|'

  std::span<const AudioIoLayout> audio_io_layouts{};  // the first is the default
  MidiConfig midi_input = MidiConfig::none;
  MidiConfig midi_output = MidiConfig::none;
  // Off: parameter changes of a block are applied before the block, and a
  // block is split only where the host's transport changes inside it.
  bool sample_accurate_automation = false;
};

// A plug-in instance. The framework never calls two of these at once: it
// holds the instance's lock around each call (process included).
class Plugin {
 public:
  virtual ~Plugin() = default;

  // The parameter set, shared with the framework and the editor. The same
  // object for the life of the instance.
  virtual std::shared_ptr<Params> params() const = 0;

  // Prepares for processing (host main thread; again after a state load
  // while configured). False refuses the activation.
  virtual bool initialize(const AudioIoLayout& layout, const BufferConfig& config, InitContext& context) = 0;

  // Back to a clean start: before the first block, on a host reset and after
  // a state load.
  virtual void reset() = 0;

  // Processing stops until the next initialize.
  virtual void deactivate() = 0;

  // One block (or part of one): `output` is the main output, `aux` the
  // auxiliary ports; both hold the same number of frames.
  virtual ProcessStatus process(const Buffer& output, const AuxiliaryBuffers& aux,
                                ProcessContext& context) = 0;

  // Rewrites a parsed saved state in place before it is applied (migration
  // of older releases). The default leaves it alone.
  virtual void filter_state(nlohmann::json& state) { (void)state; }

  // The instance's editor, made once when a host first asks for one (host
  // main thread); none for a plug-in without an editor.
  virtual std::unique_ptr<Editor> editor() { return nullptr; }
  // Whether `editor` gives one: the wrappers offer an editor only then.
  virtual bool has_editor() const { return false; }
};

}  // namespace plugin_framework
