// The editor's opening as a host sees it, through the built plug-in files:
// a private Xvfb (started here, stopped by its pid), a host window on it,
// then, 20 times (or ZL58_OPENINGS times) over one instance, the editor opened in that window and
// closed again. CLAP: gui.create, set_scale(1), get_size, set_parent, ...,
// gui.destroy. VST3: createView, setContentScaleFactor(1), getSize,
// attached, ..., removed.
//
// Counters in milliseconds, for the first opening of the process (first_*:
// nothing of the editor prepared yet) and over the later ones (median and
// worst): `parent_ms`, how long set_parent / attached holds the host's
// thread; `frame_ms`, from gui.create / createView until the editor's
// first frame is on screen (the window's pixels, read back from the server,
// are no longer the blank black of a new window). ZL58_CLAP_FILE and
// ZL58_VST3_FILE load other builds of the files in place of these.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/temp_dir.h"
#include "base/xvfb_testing.h"
#include "platform/window/x11_testing.h"
#include "plugin_framework/core/clap/abi.h"
#include "plugin_framework/core/clap/test_host.h"
#include "plugin_framework/core/vst3/abi.h"
#include "plugin_framework/core/vst3/test_host.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace xt = platform::window::testing;

// Openings per run: 20, or ZL58_OPENINGS (1 profiles the first alone).
int opening_count() {
  const char* asked = getenv("ZL58_OPENINGS");
  const int n = asked != nullptr ? std::atoi(asked) : 0;
  return n > 0 ? n : 20;
}
constexpr auto FRAME_BOUND = std::chrono::seconds(10);

// The plug-in files: the built ones, or others named by ZL58_CLAP_FILE and
// ZL58_VST3_FILE (an older build, to compare side by side).
const char* file(const char* variable, const char* built) {
  const char* other = getenv(variable);
  return other != nullptr && *other != '\0' ? other : built;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The host's side of the display: its own connection and a window to
// embed the editor in.
struct HostDisplay {
  xt::Connection c{nullptr, xcb_disconnect};
  xcb_window_t parent = 0;
};

HostDisplay& host_display() {
  static HostDisplay d = [] {
    HostDisplay made;
    made.c = xt::connect(getenv("DISPLAY"));
    if (made.c) made.parent = xt::make_window(made.c.get(), 0, 0, 1200, 1000);
    return made;
  }();
  return d;
}

// Whether the editor's window shows anything but black: a row through its
// middle, read back from the server.
bool drawn(xcb_connection_t* c, xcb_window_t parent) {
  const auto tree = platform::window::x11::reply<xcb_query_tree_reply_t>(c, xcb_query_tree(c, parent).sequence);
  const int count = tree ? xcb_query_tree_children_length(tree.get()) : 0;
  if (count == 0) return false;
  const xcb_window_t editor = xcb_query_tree_children(tree.get())[count - 1];
  const auto geometry = platform::window::x11::reply<xcb_get_geometry_reply_t>(c, xcb_get_geometry(c, editor).sequence);
  if (!geometry || geometry->width == 0 || geometry->height == 0) return false;
  const auto image = platform::window::x11::reply<xcb_get_image_reply_t>(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, editor, 0, static_cast<std::int16_t>(geometry->height / 2),
                       geometry->width, 1, 0xFFFFFFFFu)
             .sequence);
  if (!image) return false;
  const std::uint8_t* data = xcb_get_image_data(image.get());
  const int length = xcb_get_image_data_length(image.get());
  for (int i = 0; i + 3 < length; i += 4) {
    if ((data[i] | data[i + 1] | data[i + 2]) != 0) return true;
  }
  return false;
}

// Waits, within the bound, for the editor's first frame; when it came.
std::optional<Clock::time_point> first_frame(xcb_connection_t* c, xcb_window_t parent) {
  const auto bound = Clock::now() + FRAME_BOUND;
  while (Clock::now() < bound) {
    if (drawn(c, parent)) return Clock::now();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return std::nullopt;
}

struct Opening {
  double parent_ms = 0.0;
  double frame_ms = 0.0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

void report(benchmark::State& state, const std::vector<Opening>& openings) {
  if (openings.empty()) return;
  state.counters["first_parent_ms"] = openings.front().parent_ms;
  state.counters["first_frame_ms"] = openings.front().frame_ms;
  std::vector<double> parent, frame;
  for (std::size_t i = 1; i < openings.size(); ++i) {
    parent.push_back(openings[i].parent_ms);
    frame.push_back(openings[i].frame_ms);
  }
  state.counters["parent_ms"] = median(parent);
  state.counters["worst_parent_ms"] = parent.empty() ? 0.0 : *std::max_element(parent.begin(), parent.end());
  state.counters["frame_ms"] = median(frame);
  state.counters["worst_frame_ms"] = frame.empty() ? 0.0 : *std::max_element(frame.begin(), frame.end());
}

// ---- CLAP

void BM_ClapOpening(benchmark::State& state) {
  using namespace plugin_framework::clap;
  HostDisplay& display = host_display();
  const char* path = file("ZL58_CLAP_FILE", ZL58_CLAP_PATH);
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  const auto* entry = library ? static_cast<const PluginEntry*>(dlsym(library, "clap_entry")) : nullptr;
  if (!display.c || entry == nullptr || !entry->init(path)) {
    state.SkipWithError("no display, or the plug-in file could not be loaded");
    return;
  }
  const auto* factory = static_cast<const PluginFactory*>(entry->get_factory(PLUGIN_FACTORY_ID));
  testing::TestHost test_host;
  test_host.offer_standard();
  const Plugin* plugin = factory->create_plugin(factory, &test_host.host, "com.quellmark.brackmoor");
  const auto* gui = plugin != nullptr && plugin->init(plugin)
                        ? static_cast<const PluginGui*>(plugin->get_extension(plugin, EXT_GUI))
                        : nullptr;
  std::vector<Opening> openings;
  for (auto _ : state) {
    for (int i = 0; gui != nullptr && i < opening_count(); ++i) {
      const auto created = Clock::now();
      if (!gui->create(plugin, WINDOW_API_X11, false)) break;
      (void)gui->set_scale(plugin, 1.0);
      std::uint32_t width = 0, height = 0;
      (void)gui->get_size(plugin, &width, &height);
      Window window{};
      window.api = WINDOW_API_X11;
      window.x11 = display.parent;
      const auto asked = Clock::now();
      const bool set = gui->set_parent(plugin, &window);
      const auto answered = Clock::now();
      const auto shown = set ? first_frame(display.c.get(), display.parent) : std::nullopt;
      gui->destroy(plugin);
      if (!shown) {
        state.SkipWithError("the editor showed no frame");
        break;
      }
      openings.push_back({ms(answered - asked), ms(*shown - created)});
    }
  }
  if (plugin != nullptr) plugin->destroy(plugin);
  entry->deinit();
  dlclose(library);
  report(state, openings);
}

// ---- VST3

void BM_Vst3Opening(benchmark::State& state) {
  using namespace plugin_framework::vst3;
  HostDisplay& display = host_display();
  void* library = dlopen(file("ZL58_VST3_FILE", ZL58_VST3_BINARY), RTLD_NOW | RTLD_LOCAL);
  auto module_entry = library ? reinterpret_cast<bool (*)(void*)>(dlsym(library, "ModuleEntry")) : nullptr;
  auto module_exit = library ? reinterpret_cast<bool (*)()>(dlsym(library, "ModuleExit")) : nullptr;
  auto get_factory = library ? reinterpret_cast<GetFactoryProc>(dlsym(library, "GetPluginFactory")) : nullptr;
  if (!display.c || module_entry == nullptr || module_exit == nullptr || get_factory == nullptr ||
      !module_entry(library)) {
    state.SkipWithError("no display, or the plug-in file could not be loaded");
    return;
  }
  IPluginFactory* factory = get_factory();
  test::HostObject<FUnknown> context;
  void* obj = nullptr;
  IComponent* component = nullptr;
  IEditController* controller = nullptr;
  if (factory->createInstance("QuellmarkZL58!!!", IComponent::iid.data(), &obj) == kResultOk) {
    component = static_cast<IComponent*>(obj);
    if (component->initialize(&context) == kResultOk &&
        component->queryInterface(IEditController::iid.data(), &obj) == kResultOk)
      controller = static_cast<IEditController*>(obj);
  }
  std::vector<Opening> openings;
  for (auto _ : state) {
    for (int i = 0; controller != nullptr && i < opening_count(); ++i) {
      const auto created = Clock::now();
      IPlugView* view = controller->createView("editor");
      if (view == nullptr) break;
      if (view->queryInterface(IPlugViewContentScaleSupport::iid.data(), &obj) == kResultOk) {
        auto* scaling = static_cast<IPlugViewContentScaleSupport*>(obj);
        (void)scaling->setContentScaleFactor(1.0f);
        scaling->release();
      }
      ViewRect size;
      (void)view->getSize(&size);
      test::Frame frame;
      (void)view->setFrame(&frame);
      const auto asked = Clock::now();
      const bool set = view->attached(reinterpret_cast<void*>(static_cast<std::uintptr_t>(display.parent)),
                                      kPlatformTypeX11EmbedWindowID) == kResultOk;
      const auto answered = Clock::now();
      const auto shown = set ? first_frame(display.c.get(), display.parent) : std::nullopt;
      (void)view->removed();
      view->release();
      if (!shown) {
        state.SkipWithError("the editor showed no frame");
        break;
      }
      openings.push_back({ms(answered - asked), ms(*shown - created)});
    }
  }
  if (controller != nullptr) controller->release();
  if (component != nullptr) {
    component->terminate();
    component->release();
  }
  factory->release();
  module_exit();
  dlclose(library);
  report(state, openings);
}

}  // namespace

int main(int argc, char** argv) {
  // The editor reads and writes its settings in a folder of its own here.
  const base::TempDir shared;
  setenv("QUELLMARK_SHARED", shared.path().c_str(), 1);
  auto server = base::testing::Xvfb::start();
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().c_str());
    return 1;
  }
  (*server)->use();
  for (const auto& [name, bench] :
       {std::pair{"BM_ClapOpening", &BM_ClapOpening}, std::pair{"BM_Vst3Opening", &BM_Vst3Opening}}) {
    benchmark::RegisterBenchmark(name, bench)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
