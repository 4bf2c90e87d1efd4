/*
 * Implements the audio host on WASAPI in shared mode, with streams driven by the engine's event.
 * The host turns active endpoints into devices, a device's build_stream prepares a StreamState,
 * and play starts the engine and a thread that runs StreamState::run. Stream and thread share that
 * state, so a thread let go at close can still finish on its own. The thread waits for the
 * engine's event or the stop event, moves samples between engine and handler, and releases the COM
 * objects and the handler when it ends; a stream closed without a thread releases them on the
 * caller's thread.
 */
#include "platform/audio/wasapi/wasapi.h"

#if defined(_WIN32)

#include <windows.h>
// clang-format off
#include <initguid.h>
#include <audioclient.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <ksmedia.h>
// clang-format on

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/audio/stream_thread.h"

namespace platform::audio::wasapi {
namespace {

constexpr std::string_view HOST_NAME = "WASAPI";
// The audio engine converts these to and from its mix format.
constexpr std::array<SampleFormat, 4> FORMAT_ORDER = {SampleFormat::F32, SampleFormat::I16, SampleFormat::I32,
                                                      SampleFormat::U8};
// These rates are offered for each device without probing it, relying on the conversion that
// build_stream asks for with AUTOCONVERTPCM.
constexpr std::uint32_t LOWEST_RATE = 8000;
constexpr std::uint32_t HIGHEST_RATE = 384000;
constexpr std::uint16_t MAX_CHANNELS = 32;

// Owns one reference to a COM object and releases it once. It can be moved but not copied, so no
// AddRef is ever needed.
template <typename T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  // The old pointer moves into `other` and is released when that dies; with `render = {}` this is
  // the temporary, at the end of the statement.
  Com& operator=(Com&& other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Com() {
    if (p_ != nullptr) p_->Release();
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  // For out-parameters. The old pointer is overwritten without a Release, so call this, or
  // put_void, only on an empty Com.
  T** put() { return &p_; }
  void** put_void() { return reinterpret_cast<void**>(&p_); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// COM on the calling thread, multi-threaded; harmless when already there.
void com_here() { (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED); }

// The cast makes the code print as unsigned hex: E_FAIL from Start gives "WASAPI: Start failed
// (0x80004005)".
std::string failed(std::string_view what, HRESULT hr) {
  return fmt::format("WASAPI: {} failed (0x{:08X})", what, static_cast<unsigned long>(hr));
}

std::string utf8(const wchar_t* text) {
  if (text == nullptr) return {};
  // With length -1 the count includes the terminator: "Mic" gives 4, and the string gets 3
  // characters. 0 means failure and 1 an empty text; both give an empty string. The second call
  // writes its terminator over the string's own.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return {};
  std::string out(static_cast<std::size_t>(bytes - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
  return out;
}

// Gives an empty name when the store can't be opened or the property is missing or not a string;
// the device is still usable.
std::string friendly_name(IMMDevice* device) {
  Com<IPropertyStore> store;
  if (FAILED(device->OpenPropertyStore(STGM_READ, store.put()))) return {};
  PROPVARIANT value;
  PropVariantInit(&value);
  std::string name;
  if (SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &value)) && value.vt == VT_LPWSTR) name = utf8(value.pwszVal);
  // Frees the string that `value` points to, so the conversion to UTF-8 has to come first.
  PropVariantClear(&value);
  return name;
}

// Falls back to eRender when the endpoint can't be asked.
EDataFlow flow_of(IMMDevice* device) {
  Com<IMMEndpoint> endpoint;
  EDataFlow flow = eRender;
  if (SUCCEEDED(device->QueryInterface(__uuidof(IMMEndpoint), endpoint.put_void()))) endpoint->GetDataFlow(&flow);
  return flow;
}

// For stereo F32 at 48000 this gives 32 bits a sample, 8 bytes a frame and 384000 bytes a second.
WAVEFORMATEXTENSIBLE wave_format(SampleFormat format, std::uint16_t channels, std::uint32_t rate) {
  WAVEFORMATEXTENSIBLE wave{};
  const auto bytes = static_cast<WORD>(sample_bytes(format));
  wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  wave.Format.nChannels = channels;
  wave.Format.nSamplesPerSec = rate;
  wave.Format.wBitsPerSample = static_cast<WORD>(bytes * 8);
  wave.Format.nBlockAlign = static_cast<WORD>(bytes * channels);
  wave.Format.nAvgBytesPerSec = rate * wave.Format.nBlockAlign;
  // Counts only the bytes that follow the WAVEFORMATEX part, as the format's definition requires.
  wave.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  wave.Samples.wValidBitsPerSample = wave.Format.wBitsPerSample;
  wave.dwChannelMask = 0;  // channels in order, no speaker positions
  const bool is_float = format == SampleFormat::F32 || format == SampleFormat::F64;
  // In PCM wave formats 8-bit samples are unsigned and wider ones signed, which is why
  // FORMAT_ORDER has U8 but neither I8 nor U16.
  wave.SubFormat = is_float ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
  return wave;
}

// Shared by the stream and its thread. Once the thread runs, the closing side touches only the
// `stop` event; the COM objects and the handler are the thread's to use and release.
struct StreamState {
  Direction direction = Direction::OUTPUT;
  Com<IAudioClient> client;
  Com<IAudioRenderClient> render;
  Com<IAudioCaptureClient> capture;
  std::unique_ptr<StreamHandler> handler;
  HANDLE ready = nullptr;  // the engine's event
  HANDLE stop = nullptr;   // ours
  // The size the engine reports after Initialize, not the size requested; render_once computes the
  // free room from it.
  UINT32 buffer_frames = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
  // Held as 64-bit words so that the memory is aligned for any sample type.
  std::vector<std::uint64_t> silence;  // for silent capture packets

  // The events are closed here and not in release(), because close may signal `stop` after the
  // thread has already released everything.
  ~StreamState() {
    if (ready != nullptr) CloseHandle(ready);
    if (stop != nullptr) CloseHandle(stop);
  }

  // Stops the engine first, then drops the services before the client they came from. The handler
  // is destroyed before the thread counts as finished, so a close that returns true means it is
  // gone.
  void release() {
    if (client) client->Stop();
    render = {};
    capture = {};
    client = {};
    handler.reset();
  }

  // Fills whatever room the engine has: with a buffer of 960 frames and 480 still unplayed, the
  // handler is asked for 480. False means the stream has failed.
  bool render_once() {
    UINT32 padding = 0;
    if (HRESULT hr = client->GetCurrentPadding(&padding); FAILED(hr)) return fail("GetCurrentPadding", hr);
    const UINT32 frames = buffer_frames - padding;
    if (frames == 0) return true;
    BYTE* data = nullptr;
    if (HRESULT hr = render->GetBuffer(frames, &data); FAILED(hr)) return fail("GetBuffer", hr);
    // The handler writes straight into the engine's memory, which is ours only until
    // ReleaseBuffer.
    handler->data(Buffer(data, std::size_t{frames} * channels, format));
    if (HRESULT hr = render->ReleaseBuffer(frames, 0); FAILED(hr)) return fail("ReleaseBuffer", hr);
    return true;
  }

  // Empties the queue on each wake-up, because one event may stand for several packets; a next
  // packet size of 0 ends the loop.
  bool capture_all() {
    while (true) {
      UINT32 packet = 0;
      if (HRESULT hr = capture->GetNextPacketSize(&packet); FAILED(hr)) return fail("GetNextPacketSize", hr);
      if (packet == 0) return true;
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      if (HRESULT hr = capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr); FAILED(hr)) {
        return fail("GetBuffer", hr);
      }
      // The gap lies before this packet, so the handler hears of it before it gets the samples.
      if ((flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) != 0) handler->xrun();
      const std::size_t samples = std::size_t{frames} * channels;
      if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0) {
        // Silence in the stream's own format (U8's is its middle value).
        const std::size_t words = (samples * sample_bytes(format) + 7) / 8;
        // The word count is rounded up: 882 samples of I16 are 1764 bytes, which need 221 words.
        // The vector only grows, so later packets of that size allocate nothing.
        if (silence.size() < words) silence.resize(words);
        // Filled again each time, since the handler gets a writable buffer and may have changed
        // it.
        std::fill(silence.begin(), silence.end(), format == SampleFormat::U8 ? 0x8080808080808080ull : 0);
        handler->data(Buffer(silence.data(), samples, format));
      } else {
        handler->data(Buffer(data, samples, format));
      }
      if (HRESULT hr = capture->ReleaseBuffer(frames); FAILED(hr)) return fail("ReleaseBuffer", hr);
    }
  }

  // Returns false so that a caller can report and leave in one statement. As run() then stops
  // serving the engine's event, the handler gets one error at most.
  bool fail(std::string_view what, HRESULT hr) {
    handler->error(failed(what, hr));
    return false;
  }

  void run() {
    com_here();
    bool alive = true;
    // `stop` comes first because the wait reports the lowest signalled index, so it wins when both
    // events are set.
    const HANDLE waits[2] = {stop, ready};
    while (true) {
      // After a failure only `stop` is waited for: the thread stays, idle and still holding the
      // handler, until the stream is closed.
      const DWORD woke = WaitForMultipleObjects(alive ? 2 : 1, waits, FALSE, INFINITE);
      if (woke != WAIT_OBJECT_0 + 1) break;  // stopped, or the wait itself failed
      alive = direction == Direction::OUTPUT ? render_once() : capture_all();
    }
    // The COM objects must be released while COM is still up on this thread, hence before
    // CoUninitialize.
    release();
    CoUninitialize();
  }
};

class WasapiStream final : public Stream {
 public:
  explicit WasapiStream(std::shared_ptr<StreamState> state) : state_(std::move(state)) {}
  // Waits up to two seconds if nobody closed the stream; a thread still busy then carries on with
  // its own share of the state.
  ~WasapiStream() override { close(std::chrono::steady_clock::now() + std::chrono::seconds(2)); }

  base::expected<void, std::string> play() override {
    // started() is also true after close, so a closed stream can't be played again.
    if (thread_.started()) return tl::unexpected(std::string("The WASAPI stream has already been started or closed."));
    if (state_->direction == Direction::OUTPUT) {
      // One silent buffer ahead, so the first callback has a buffer's time.
      BYTE* data = nullptr;
      // A failure here only loses the head start and isn't reported. The SILENT flag spares
      // writing the silence out.
      if (SUCCEEDED(state_->render->GetBuffer(state_->buffer_frames, &data))) {
        state_->render->ReleaseBuffer(state_->buffer_frames, AUDCLNT_BUFFERFLAGS_SILENT);
      }
    }
    // The engine may signal before the thread exists; the event stays set until a wait takes it,
    // so that first wake-up isn't lost.
    if (HRESULT hr = state_->client->Start(); FAILED(hr)) return tl::unexpected(failed("Start", hr));
    auto started = thread_.start("wasapi stream", [state = state_] { state->run(); });
    // Nobody would serve the engine without a thread. A later close finds no thread and releases
    // the state directly.
    if (!started) state_->client->Stop();
    return started;
  }

  bool close(std::chrono::steady_clock::time_point deadline) override {
    return thread_.close(deadline, [&] { SetEvent(state_->stop); }, [&] { state_->release(); });
  }

 private:
  std::shared_ptr<StreamState> state_;
  StreamThread thread_;
};

class WasapiDevice final : public Device {
 public:
  WasapiDevice(Com<IMMDevice> device, std::string name, EDataFlow flow)
      : device_(std::move(device)), name_(std::move(name)), flow_(flow) {}

  std::string name() const override { return name_; }

  base::expected<std::vector<SupportedRange>, std::string> supported_configs(Direction direction) const override {
    // An endpoint works in one direction only; asked for the other, it gives an empty list and no
    // error.
    if ((direction == Direction::OUTPUT) != (flow_ == eRender)) return std::vector<SupportedRange>{};
    auto mix = mix_format();
    if (!mix) return tl::unexpected(mix.error());
    std::vector<SupportedRange> ranges;
    for (SampleFormat format : FORMAT_ORDER) {
      // Channel counts run up to the mix format's, at most 32. A stereo mix gives 4 * 2 = 8
      // ranges, F32 with one channel first.
      for (std::uint16_t channels = 1; channels <= std::min<std::uint16_t>(mix->first, MAX_CHANNELS); ++channels) {
        ranges.push_back(SupportedRange{channels, LOWEST_RATE, HIGHEST_RATE, std::nullopt, format});
      }
    }
    return ranges;
  }

  base::expected<DefaultConfig, std::string> default_output_config() const override {
    if (flow_ != eRender) return tl::unexpected(fmt::format("'{}' is not an output device", name_));
    auto mix = mix_format();
    if (!mix) return tl::unexpected(mix.error());
    // Channels and rate come from the engine's mix; F32 is a fixed choice, not read from it.
    return DefaultConfig{mix->first, mix->second, SampleFormat::F32};
  }

  // The handler stays in the parameter until the last step that can fail, so every error return
  // destroys it.
  base::expected<std::unique_ptr<Stream>, std::string> build_stream(Direction direction, const StreamRequest& request,
                                                                  std::unique_ptr<StreamHandler> handler) override {
    com_here();
    const SampleFormat format = handler->format();
    if (std::find(FORMAT_ORDER.begin(), FORMAT_ORDER.end(), format) == FORMAT_ORDER.end()) {
      return tl::unexpected(fmt::format("WASAPI has no {} samples for '{}'", audio::name(format), name_));
    }
    // A rate of 0 must be turned away here, because the duration below divides by it.
    if (request.channels == 0 || request.sample_rate == 0 || request.buffer_frames == 0) {
      return tl::unexpected(fmt::format("'{}' cannot take {} channels of {} frames", name_, request.channels,
                                        request.buffer_frames));
    }
    auto state = std::make_shared<StreamState>();
    state->direction = direction;
    state->channels = request.channels;
    state->format = format;
    if (HRESULT hr = device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, state->client.put_void()); FAILED(hr)) {
      return tl::unexpected(failed("Activate", hr));
    }
    WAVEFORMATEXTENSIBLE wave = wave_format(format, request.channels, request.sample_rate);
    // In units of 100 ns: 480 frames at 48000 give 100000, or 10 ms. The product, 4.8 billion,
    // already needs the 64-bit type.
    const REFERENCE_TIME duration =
        static_cast<REFERENCE_TIME>(request.buffer_frames) * 10'000'000 / static_cast<REFERENCE_TIME>(request.sample_rate);
    const DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                        AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
    if (HRESULT hr = state->client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, duration, 0,
                                               reinterpret_cast<WAVEFORMATEX*>(&wave), nullptr);
        FAILED(hr)) {
      return tl::unexpected(failed("Initialize", hr));
    }
    // `ready` resets itself with each wait it ends; `stop` is manual-reset and stays set, so it is
    // seen even if the thread is inside the handler when it is signalled.
    state->ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    state->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (state->ready == nullptr || state->stop == nullptr) {
      return tl::unexpected(failed("CreateEvent", HRESULT_FROM_WIN32(GetLastError())));
    }
    // An event-driven client needs its event between Initialize and Start, or Start fails.
    if (HRESULT hr = state->client->SetEventHandle(state->ready); FAILED(hr)) return tl::unexpected(failed("SetEventHandle", hr));
    if (HRESULT hr = state->client->GetBufferSize(&state->buffer_frames); FAILED(hr)) {
      return tl::unexpected(failed("GetBufferSize", hr));
    }
    // Only the service for this direction is fetched; the other pointer stays null.
    HRESULT hr = direction == Direction::OUTPUT
                     ? state->client->GetService(__uuidof(IAudioRenderClient), state->render.put_void())
                     : state->client->GetService(__uuidof(IAudioCaptureClient), state->capture.put_void());
    if (FAILED(hr)) return tl::unexpected(failed("GetService", hr));
    state->handler = std::move(handler);
    return std::unique_ptr<Stream>(std::make_unique<WasapiStream>(std::move(state)));
  }

 private:
  // The engine's channel count and rate.
  base::expected<std::pair<std::uint16_t, std::uint32_t>, std::string> mix_format() const {
    com_here();
    // A client activated only for this question and released on return.
    Com<IAudioClient> client;
    if (HRESULT hr = device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.put_void()); FAILED(hr)) {
      return tl::unexpected(failed("Activate", hr));
    }
    WAVEFORMATEX* mix = nullptr;
    if (HRESULT hr = client->GetMixFormat(&mix); FAILED(hr)) return tl::unexpected(failed("GetMixFormat", hr));
    // Copied out first, since the engine's structure is freed on the next line.
    const std::pair<std::uint16_t, std::uint32_t> shape{mix->nChannels, mix->nSamplesPerSec};
    CoTaskMemFree(mix);
    return shape;
  }

  Com<IMMDevice> device_;
  std::string name_;
  EDataFlow flow_;
};

// Keeps no state: each call makes a new enumerator, so it sees the endpoints as they are at that
// moment.
class WasapiHost final : public Host {
 public:
  std::string_view id_name() const override { return HOST_NAME; }

  base::expected<std::vector<std::shared_ptr<Device>>, std::string> devices() override {
    auto enumerator = make_enumerator();
    if (!enumerator) return tl::unexpected(enumerator.error());
    Com<IMMDeviceCollection> collection;
    // eAll takes in playback and recording endpoints; the state filter leaves out disabled and
    // unplugged ones.
    if (HRESULT hr = (*enumerator)->EnumAudioEndpoints(eAll, DEVICE_STATE_ACTIVE, collection.put()); FAILED(hr)) {
      return tl::unexpected(failed("EnumAudioEndpoints", hr));
    }
    UINT count = 0;
    collection->GetCount(&count);
    std::vector<std::shared_ptr<Device>> found;
    for (UINT i = 0; i < count; ++i) {
      Com<IMMDevice> device;
      // An endpoint that can't be fetched is skipped, so one failure doesn't cost the whole list.
      if (FAILED(collection->Item(i, device.put()))) continue;
      std::string name = friendly_name(device.get());
      const EDataFlow flow = flow_of(device.get());
      found.push_back(std::make_shared<WasapiDevice>(std::move(device), std::move(name), flow));
    }
    return found;
  }

  // Null covers both a missing default endpoint and a failed enumerator. The flow needs no query,
  // as only eRender was asked for.
  std::shared_ptr<Device> default_output_device() override {
    auto enumerator = make_enumerator();
    if (!enumerator) return nullptr;
    Com<IMMDevice> device;
    if (FAILED((*enumerator)->GetDefaultAudioEndpoint(eRender, eConsole, device.put()))) return nullptr;
    std::string name = friendly_name(device.get());
    return std::make_shared<WasapiDevice>(std::move(device), std::move(name), eRender);
  }

 private:
  static base::expected<Com<IMMDeviceEnumerator>, std::string> make_enumerator() {
    com_here();
    Com<IMMDeviceEnumerator> enumerator;
    if (HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                      enumerator.put_void());
        FAILED(hr)) {
      return tl::unexpected(failed("CoCreateInstance(MMDeviceEnumerator)", hr));
    }
    // Moves the pointer into the result, as Com can't be copied.
    return enumerator;
  }
};

}  // namespace

std::shared_ptr<Host> host() { return std::make_shared<WasapiHost>(); }

}  // namespace platform::audio::wasapi

#endif  // _WIN32
