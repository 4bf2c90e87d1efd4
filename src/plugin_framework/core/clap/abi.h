// The CLAP 1.2.2 plug-in interface as hosts pass it: C structures, ids and
// strings, declared here with the layouts of the published interface
// (x86-64 and AArch64: 8-byte pointers, natural alignment). Only the parts
// this framework uses are declared. abi_test.cc pins every size, offset, id
// and string, because a host reads these bytes without knowing our types.
//
// Names follow the interface with the "clap_" prefix dropped and the words
// capitalised (clap_plugin_entry is PluginEntry); fields keep their names.
#pragma once

#include <cstdint>

namespace plugin_framework::clap {

// ---------------------------------------------------------------- versions

struct Version {
  // Three 4-byte words make 12 bytes, so four bytes of padding follow a Version wherever a pointer
  // comes next, as in Host, PluginDescriptor and PluginEntry.
  std::uint32_t major;
  std::uint32_t minor;
  std::uint32_t revision;
};

inline constexpr Version VERSION{1, 2, 2};

// Hosts accept any plug-in of major version 1 or later.
constexpr bool version_is_compatible(Version v) { return v.major >= 1; }

using Id = std::uint32_t;
inline constexpr Id INVALID_ID = 0xFFFFFFFFu;

// Both sizes count the terminating null, so a name holds at most 255 bytes of text. They also fix
// struct layouts: in ParamInfo, name starts at byte 16 and module at 16 + 256 = 272.
inline constexpr std::uint32_t NAME_SIZE = 256;
inline constexpr std::uint32_t PATH_SIZE = 1024;

// ------------------------------------------------------------------ events

struct EventHeader {
  std::uint32_t size;  // of the whole event, header included
  std::uint32_t time;  // frame offset inside the process block
  // A type number has meaning only within its space, so compare space_id with CORE_EVENT_SPACE_ID
  // before reading type as an EventType.
  std::uint16_t space_id;
  std::uint16_t type;
  std::uint32_t flags;
};

inline constexpr std::uint16_t CORE_EVENT_SPACE_ID = 0;

enum EventFlags : std::uint32_t {
  EVENT_IS_LIVE = 1u << 0,
  EVENT_DONT_RECORD = 1u << 1,
};

// The 16-bit base type matches EventHeader::type. The number decides which struct a header pointer
// may be cast to; the note on, off, choke and end types share EventNote.
enum EventType : std::uint16_t {
  EVENT_NOTE_ON = 0,
  EVENT_NOTE_OFF = 1,
  EVENT_NOTE_CHOKE = 2,
  EVENT_NOTE_END = 3,
  EVENT_NOTE_EXPRESSION = 4,
  EVENT_PARAM_VALUE = 5,
  EVENT_PARAM_MOD = 6,
  EVENT_PARAM_GESTURE_BEGIN = 7,
  EVENT_PARAM_GESTURE_END = 8,
  EVENT_TRANSPORT = 9,
  EVENT_MIDI = 10,
  EVENT_MIDI_SYSEX = 11,
  EVENT_MIDI2 = 12,
};

// The header must stay the first member, since lists hand events around as EventHeader pointers
// that are cast back once the type is known. The fields up to key end at byte 26, so velocity
// lands at 32 and the struct takes 40 bytes.
struct EventNote {
  EventHeader header;
  std::int32_t note_id;  // -1: none or any
  std::int16_t port_index;
  std::int16_t channel;  // 0..15, -1 any
  std::int16_t key;      // 0..127, -1 any
  double velocity;       // 0..1
};

enum NoteExpression : std::int32_t {
  NOTE_EXPRESSION_VOLUME = 0,
  NOTE_EXPRESSION_PAN = 1,
  NOTE_EXPRESSION_TUNING = 2,
  NOTE_EXPRESSION_VIBRATO = 3,
  NOTE_EXPRESSION_EXPRESSION = 4,
  NOTE_EXPRESSION_BRIGHTNESS = 5,
  NOTE_EXPRESSION_PRESSURE = 6,
};

struct EventNoteExpression {
  EventHeader header;
  std::int32_t expression_id;
  std::int32_t note_id;
  std::int16_t port_index;
  std::int16_t channel;
  std::int16_t key;
  double value;
};

struct EventParamValue {
  EventHeader header;
  Id param_id;
  // The host hands back the pointer it got in ParamInfo::cookie, or null, so param_id must be
  // enough to find the parameter.
  void* cookie;
  // A -1 here or in the three fields below is a wildcard. With -1 in all four, the value applies
  // to the parameter as a whole rather than to one note.
  std::int32_t note_id;
  std::int16_t port_index;
  std::int16_t channel;
  std::int16_t key;
  double value;
};

struct EventParamMod {
  EventHeader header;
  Id param_id;
  void* cookie;
  std::int32_t note_id;
  std::int16_t port_index;
  std::int16_t channel;
  std::int16_t key;
  // An offset applied on top of the parameter's value, not a replacement for it; the layout
  // otherwise equals EventParamValue.
  double amount;
};

struct EventParamGesture {
  EventHeader header;
  Id param_id;
};

struct EventTransport {
  EventHeader header;
  // Among these bits are those that say which of the fields below hold real data; a field whose
  // bit is clear must not be read as a value.
  std::uint32_t flags;
  // Beat and second positions are fixed point, with 1 << 31 standing for one unit: 1.5 beats is
  // 3221225472. Dividing by 2^31 as a double gives beats or seconds.
  std::int64_t song_pos_beats;
  std::int64_t song_pos_seconds;
  double tempo;
  double tempo_inc;
  std::int64_t loop_start_beats;
  std::int64_t loop_end_beats;
  std::int64_t loop_start_seconds;
  std::int64_t loop_end_seconds;
  std::int64_t bar_start;
  std::int32_t bar_number;
  std::uint16_t tsig_num;
  std::uint16_t tsig_denom;
};

struct EventMidi {
  EventHeader header;
  std::uint16_t port_index;
  std::uint8_t data[3];
};

struct EventMidiSysex {
  EventHeader header;
  std::uint16_t port_index;
  // Only the pointer is inside the event, so copying header.size bytes does not copy the message.
  // For input events the bytes stay valid until process returns.
  const std::uint8_t* buffer;
  std::uint32_t size;
};

struct EventMidi2 {
  EventHeader header;
  std::uint16_t port_index;
  std::uint32_t data[4];
};

// Sorted by time by the host.
struct InputEvents {
  // Private to whoever made the list. The callbacks are plain C pointers without captures, so they
  // receive the list itself and reach their state through ctx.
  void* ctx;
  std::uint32_t (*size)(const InputEvents* list);
  const EventHeader* (*get)(const InputEvents* list, std::uint32_t index);
};

// The host copies each pushed event; false when it could not.
struct OutputEvents {
  void* ctx;
  bool (*try_push)(const OutputEvents* list, const EventHeader* event);
};

// ----------------------------------------------------------------- process

struct AudioBuffer {
  // One pointer per channel. A port uses 32-bit or 64-bit samples for a call, and the other array
  // can be null.
  float** data32;
  double** data64;
  std::uint32_t channel_count;
  std::uint32_t latency;
  // Bit n promises that channel n holds one value for the whole block. It is a hint only: the
  // samples must be filled in even when the bit is set, and 0 promises nothing.
  std::uint64_t constant_mask;
};

enum ProcessStatus : std::int32_t {
  PROCESS_ERROR = 0,
  PROCESS_CONTINUE = 1,
  PROCESS_CONTINUE_IF_NOT_QUIET = 2,
  PROCESS_TAIL = 3,
  PROCESS_SLEEP = 4,
};

struct Process {
  std::int64_t steady_time;  // -1 when the host has none
  std::uint32_t frames_count;
  const EventTransport* transport;  // null: free running
  const AudioBuffer* audio_inputs;
  AudioBuffer* audio_outputs;
  std::uint32_t audio_inputs_count;
  std::uint32_t audio_outputs_count;
  const InputEvents* in_events;
  const OutputEvents* out_events;
};

// ----------------------------------------------------------- host, plug-in

struct Host {
  Version clap_version;
  void* host_data;
  const char* name;
  const char* vendor;
  const char* url;
  const char* version;
  // Null when the host lacks the extension. The returned pointer has no type, so the caller must
  // cast it to the struct that belongs to the id asked for. The earliest allowed call is inside
  // Plugin::init.
  const void* (*get_extension)(const Host* host, const char* extension_id);
  void (*request_restart)(const Host* host);
  void (*request_process)(const Host* host);
  void (*request_callback)(const Host* host);
};

struct PluginDescriptor {
  Version clap_version;
  const char* id;
  const char* name;
  const char* vendor;
  const char* url;
  const char* manual_url;
  const char* support_url;
  const char* version;
  const char* description;
  const char* const* features;  // ends with a null pointer
};

struct Plugin {
  const PluginDescriptor* desc;
  void* plugin_data;
  // Calls nest: init, activate, start_processing, then process calls, then stop_processing,
  // deactivate and destroy. The instance still has to be destroyed when init returns false.
  bool (*init)(const Plugin* plugin);
  void (*destroy)(const Plugin* plugin);
  bool (*activate)(const Plugin* plugin, double sample_rate, std::uint32_t min_frames_count,
                   std::uint32_t max_frames_count);
  void (*deactivate)(const Plugin* plugin);
  bool (*start_processing)(const Plugin* plugin);
  void (*stop_processing)(const Plugin* plugin);
  void (*reset)(const Plugin* plugin);
  std::int32_t (*process)(const Plugin* plugin, const Process* process);
  const void* (*get_extension)(const Plugin* plugin, const char* id);
  void (*on_main_thread)(const Plugin* plugin);
};

inline constexpr char PLUGIN_FACTORY_ID[] = "clap.plugin-factory";

struct PluginFactory {
  std::uint32_t (*get_plugin_count)(const PluginFactory* factory);
  const PluginDescriptor* (*get_plugin_descriptor)(const PluginFactory* factory, std::uint32_t index);
  // Returns null when plugin_id is unknown. The new instance is not ready until its init has run.
  const Plugin* (*create_plugin)(const PluginFactory* factory, const Host* host, const char* plugin_id);
};

struct PluginEntry {
  Version clap_version;
  bool (*init)(const char* plugin_path);
  void (*deinit)();
  const void* (*get_factory)(const char* factory_id);
};

inline constexpr char FEATURE_INSTRUMENT[] = "instrument";
inline constexpr char FEATURE_SYNTHESIZER[] = "synthesizer";
inline constexpr char FEATURE_MONO[] = "mono";
inline constexpr char FEATURE_STEREO[] = "stereo";

// ----------------------------------------------------------------- streams

// read: bytes read, 0 at the end, -1 on error. write: bytes written, -1 on error.
struct IStream {
  void* ctx;
  std::int64_t (*read)(const IStream* stream, void* buffer, std::uint64_t size);
};

struct OStream {
  void* ctx;
  std::int64_t (*write)(const OStream* stream, const void* buffer, std::uint64_t size);
};

// -------------------------------------------------------------- extensions

inline constexpr char EXT_AUDIO_PORTS[] = "clap.audio-ports";
// The ids are compared as text, not by address, since host and plug-in hold separate copies. One
// id can name two tables: EXT_PARAMS asked of the plug-in yields PluginParams, asked of the host
// HostParams.
inline constexpr char EXT_AUDIO_PORTS_CONFIG[] = "clap.audio-ports-config";
inline constexpr char EXT_NOTE_PORTS[] = "clap.note-ports";
inline constexpr char EXT_PARAMS[] = "clap.params";
inline constexpr char EXT_STATE[] = "clap.state";
inline constexpr char EXT_LATENCY[] = "clap.latency";
inline constexpr char EXT_RENDER[] = "clap.render";
inline constexpr char EXT_VOICE_INFO[] = "clap.voice-info";
inline constexpr char EXT_GUI[] = "clap.gui";
inline constexpr char EXT_THREAD_CHECK[] = "clap.thread-check";
inline constexpr char EXT_LOG[] = "clap.log";

inline constexpr char PORT_MONO[] = "mono";
inline constexpr char PORT_STEREO[] = "stereo";

enum AudioPortFlags : std::uint32_t {
  AUDIO_PORT_IS_MAIN = 1u << 0,
  AUDIO_PORT_SUPPORTS64_BITS = 1u << 1,
  AUDIO_PORT_PREFERS64_BITS = 1u << 2,
  AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1u << 3,
};

struct AudioPortInfo {
  Id id;
  char name[NAME_SIZE];
  std::uint32_t flags;
  std::uint32_t channel_count;
  const char* port_type;
  // The id of the port on the other side that may share this port's memory, or INVALID_ID for
  // none. With a pair, writing an output sample can overwrite input that has not been read yet.
  Id in_place_pair;
};

struct PluginAudioPorts {
  std::uint32_t (*count)(const Plugin* plugin, bool is_input);
  bool (*get)(const Plugin* plugin, std::uint32_t index, bool is_input, AudioPortInfo* info);
};

struct AudioPortsConfig {
  Id id;
  char name[NAME_SIZE];
  std::uint32_t input_port_count;
  std::uint32_t output_port_count;
  bool has_main_input;
  std::uint32_t main_input_channel_count;
  const char* main_input_port_type;
  bool has_main_output;
  std::uint32_t main_output_channel_count;
  const char* main_output_port_type;
};

struct PluginAudioPortsConfig {
  std::uint32_t (*count)(const Plugin* plugin);
  bool (*get)(const Plugin* plugin, std::uint32_t index, AudioPortsConfig* config);
  // Allowed only while the plug-in is deactivated, because it changes the ports that count and get
  // of PluginAudioPorts report.
  bool (*select)(const Plugin* plugin, Id config_id);
};

enum NoteDialect : std::uint32_t {
  NOTE_DIALECT_CLAP = 1u << 0,
  NOTE_DIALECT_MIDI = 1u << 1,
  NOTE_DIALECT_MIDI_MPE = 1u << 2,
  NOTE_DIALECT_MIDI2 = 1u << 3,
};

struct NotePortInfo {
  Id id;
  // A mask of NoteDialect bits, whereas preferred_dialect holds one of them. With CLAP and MIDI
  // both supported the mask is 1 | 2 = 3.
  std::uint32_t supported_dialects;
  std::uint32_t preferred_dialect;
  char name[NAME_SIZE];
};

struct PluginNotePorts {
  std::uint32_t (*count)(const Plugin* plugin, bool is_input);
  bool (*get)(const Plugin* plugin, std::uint32_t index, bool is_input, NotePortInfo* info);
};

enum ParamInfoFlags : std::uint32_t {
  PARAM_IS_STEPPED = 1u << 0,
  PARAM_IS_PERIODIC = 1u << 1,
  PARAM_IS_HIDDEN = 1u << 2,
  PARAM_IS_READONLY = 1u << 3,
  PARAM_IS_BYPASS = 1u << 4,
  PARAM_IS_AUTOMATABLE = 1u << 5,
  PARAM_IS_AUTOMATABLE_PER_NOTE_ID = 1u << 6,
  PARAM_IS_AUTOMATABLE_PER_KEY = 1u << 7,
  PARAM_IS_AUTOMATABLE_PER_CHANNEL = 1u << 8,
  PARAM_IS_AUTOMATABLE_PER_PORT = 1u << 9,
  PARAM_IS_MODULATABLE = 1u << 10,
  PARAM_IS_MODULATABLE_PER_NOTE_ID = 1u << 11,
  PARAM_IS_MODULATABLE_PER_KEY = 1u << 12,
  PARAM_IS_MODULATABLE_PER_CHANNEL = 1u << 13,
  PARAM_IS_MODULATABLE_PER_PORT = 1u << 14,
  PARAM_REQUIRES_PROCESS = 1u << 15,
  PARAM_IS_ENUM = 1u << 16,
};

struct ParamInfo {
  Id id;
  std::uint32_t flags;
  void* cookie;
  char name[NAME_SIZE];
  char module[PATH_SIZE];
  // The range is in the parameter's own units, not scaled to 0..1; event values and get_value use
  // the same units.
  double min_value;
  double max_value;
  double default_value;
};

struct PluginParams {
  std::uint32_t (*count)(const Plugin* plugin);
  bool (*get_info)(const Plugin* plugin, std::uint32_t param_index, ParamInfo* info);
  bool (*get_value)(const Plugin* plugin, Id param_id, double* value);
  bool (*value_to_text)(const Plugin* plugin, Id param_id, double value, char* display,
                        std::uint32_t size);
  bool (*text_to_value)(const Plugin* plugin, Id param_id, const char* display, double* value);
  void (*flush)(const Plugin* plugin, const InputEvents* in, const OutputEvents* out);
};

enum ParamRescanFlags : std::uint32_t {
  PARAM_RESCAN_VALUES = 1u << 0,
  PARAM_RESCAN_TEXT = 1u << 1,
  PARAM_RESCAN_INFO = 1u << 2,
  PARAM_RESCAN_ALL = 1u << 3,
};

struct HostParams {
  void (*rescan)(const Host* host, std::uint32_t flags);
  void (*clear)(const Host* host, Id param_id, std::uint32_t flags);
  void (*request_flush)(const Host* host);
};

struct PluginState {
  bool (*save)(const Plugin* plugin, const OStream* stream);
  bool (*load)(const Plugin* plugin, const IStream* stream);
};

struct HostState {
  void (*mark_dirty)(const Host* host);
};

struct PluginLatency {
  std::uint32_t (*get)(const Plugin* plugin);
};

struct HostLatency {
  // The latency may only change during activate, so an active plug-in asks for request_restart
  // first.
  void (*changed)(const Host* host);
};

enum RenderMode : std::int32_t {
  RENDER_REALTIME = 0,
  RENDER_OFFLINE = 1,
};

struct PluginRender {
  bool (*has_hard_realtime_requirement)(const Plugin* plugin);
  bool (*set)(const Plugin* plugin, std::int32_t mode);
};

struct VoiceInfo {
  std::uint32_t voice_count;
  std::uint32_t voice_capacity;
  std::uint64_t flags;
};

struct PluginVoiceInfo {
  bool (*get)(const Plugin* plugin, VoiceInfo* info);
};

struct HostVoiceInfo {
  void (*changed)(const Host* host);
};

// The window APIs of the gui extension.
inline constexpr char WINDOW_API_X11[] = "x11";
inline constexpr char WINDOW_API_WIN32[] = "win32";
inline constexpr char WINDOW_API_COCOA[] = "cocoa";

// A host's window: the API's name and the native handle.
struct Window {
  const char* api;
  // The api string tells which member was written. The members share one address, and the pointers
  // keep the union 8 bytes wide even on 64-bit Windows, where unsigned long has 4.
  union {
    void* cocoa;
    unsigned long x11;
    void* win32;
    void* ptr;
  };
};

struct GuiResizeHints {
  bool can_resize_horizontally;
  bool can_resize_vertically;
  bool preserve_aspect_ratio;
  std::uint32_t aspect_ratio_width;
  std::uint32_t aspect_ratio_height;
};

struct PluginGui {
  bool (*is_api_supported)(const Plugin* plugin, const char* api, bool is_floating);
  bool (*get_preferred_api)(const Plugin* plugin, const char** api, bool* is_floating);
  bool (*create)(const Plugin* plugin, const char* api, bool is_floating);
  void (*destroy)(const Plugin* plugin);
  bool (*set_scale)(const Plugin* plugin, double scale);
  bool (*get_size)(const Plugin* plugin, std::uint32_t* width, std::uint32_t* height);
  bool (*can_resize)(const Plugin* plugin);
  bool (*get_resize_hints)(const Plugin* plugin, GuiResizeHints* hints);
  // Both numbers go in and out: the host passes the size it wants and gets back a close one that
  // the plug-in accepts, ready for set_size.
  bool (*adjust_size)(const Plugin* plugin, std::uint32_t* width, std::uint32_t* height);
  bool (*set_size)(const Plugin* plugin, std::uint32_t width, std::uint32_t height);
  bool (*set_parent)(const Plugin* plugin, const Window* window);
  bool (*set_transient)(const Plugin* plugin, const Window* window);
  void (*suggest_title)(const Plugin* plugin, const char* title);
  bool (*show)(const Plugin* plugin);
  bool (*hide)(const Plugin* plugin);
};

struct HostGui {
  void (*resize_hints_changed)(const Host* host);
  bool (*request_resize)(const Host* host, std::uint32_t width, std::uint32_t height);
  bool (*request_show)(const Host* host);
  bool (*request_hide)(const Host* host);
  // With was_destroyed true the window is already gone, and the host still calls
  // PluginGui::destroy to finish.
  void (*closed)(const Host* host, bool was_destroyed);
};

struct HostThreadCheck {
  bool (*is_main_thread)(const Host* host);
  bool (*is_audio_thread)(const Host* host);
};

enum LogSeverity : std::int32_t {
  LOG_DEBUG = 0,
  LOG_INFO = 1,
  LOG_WARNING = 2,
  LOG_ERROR = 3,
  LOG_FATAL = 4,
  LOG_HOST_MISBEHAVING = 5,
  LOG_PLUGIN_MISBEHAVING = 6,
};

// Any thread may call it.
struct HostLog {
  void (*log)(const Host* host, std::int32_t severity, const char* message);
};

}  // namespace plugin_framework::clap
