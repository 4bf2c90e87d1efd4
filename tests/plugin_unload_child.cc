// One host session with the built plug-in, then its unload, in a process of
// its own: `plugin_unload_child clap|vst3 <library>`. It loads the library,
// plays a POLY chord through the voice workers, takes the instance down,
// ends the library (CLAP deinit, VST3 ModuleExit) and unloads it. Any thread
// other than this one still alive then runs code that is gone: their names
// go to standard error and the exit status is 1 (or the process dies of
// SIGSEGV while it waits for them to show themselves).
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "plugin_framework/core/clap/abi.h"
#include "plugin_framework/core/clap/test_host.h"
#include "plugin_framework/core/vst3/abi.h"
#include "plugin_framework/core/vst3/test_host.h"

namespace {

constexpr std::uint32_t FRAMES = 256;
constexpr double RATE = 48000.0;
// A second of sound, as a host plays a chord before the track is removed.
constexpr int BLOCKS = static_cast<int>(RATE) / static_cast<int>(FRAMES);
constexpr std::int16_t CHORD[] = {48, 55, 60, 64, 67, 72};

int fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 2;
}

// The names of this process's threads other than the calling one.
std::vector<std::string> other_threads() {
  std::vector<std::string> names;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return {"(no /proc/self/task)"};
  const std::string self = std::to_string(gettid());
  while (const dirent* entry = readdir(tasks)) {
    const std::string tid = entry->d_name;
    if (tid == "." || tid == ".." || tid == self) continue;
    std::ifstream comm("/proc/self/task/" + tid + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(tid + " " + name);
  }
  closedir(tasks);
  return names;
}

int play_clap(void* library, const char* path) {
  using namespace plugin_framework::clap;
  namespace host = plugin_framework::clap::testing;
  const auto* entry = static_cast<const PluginEntry*>(dlsym(library, "clap_entry"));
  if (entry == nullptr || !entry->init(path)) return fail("no clap_entry, or its init failed");
  const auto* factory = static_cast<const PluginFactory*>(entry->get_factory(PLUGIN_FACTORY_ID));
  if (factory == nullptr) return fail("no plug-in factory");
  {
    host::TestHost test_host;
    test_host.offer_standard();
    const Plugin* plugin = factory->create_plugin(factory, &test_host.host, "com.quellmark.brackmoor");
    if (plugin == nullptr || !plugin->init(plugin)) return fail("the plug-in was not created");
    if (!plugin->activate(plugin, RATE, 1, FRAMES) || !plugin->start_processing(plugin)) {
      return fail("the plug-in did not start");
    }
    host::AudioPorts ext_in({2}, FRAMES), out({2}, FRAMES);
    host::InputList chord, none;
    constexpr Id POLY = 0x04D6A947u;
    chord.param(0, POLY, 1.0);
    for (const std::int16_t key : CHORD) chord.note(EVENT_NOTE_ON, 0, 0, key, 0.8);
    for (int k = 0; k < BLOCKS; ++k) {
      const Process block = host::make_process(FRAMES, ext_in, out, k == 0 ? chord : none, nullptr);
      if (plugin->process(plugin, &block) == PROCESS_ERROR) return fail("a block failed");
    }
    plugin->stop_processing(plugin);
    plugin->deactivate(plugin);
    plugin->destroy(plugin);
  }
  entry->deinit();
  return 0;
}

int play_vst3(void* library) {
  using namespace plugin_framework::vst3;
  namespace host = plugin_framework::vst3::test;
  auto module_entry = reinterpret_cast<bool (*)(void*)>(dlsym(library, "ModuleEntry"));
  auto module_exit = reinterpret_cast<bool (*)()>(dlsym(library, "ModuleExit"));
  auto get_factory = reinterpret_cast<GetFactoryProc>(dlsym(library, "GetPluginFactory"));
  if (module_entry == nullptr || module_exit == nullptr || get_factory == nullptr) return fail("no VST3 entry");
  if (!module_entry(library)) return fail("ModuleEntry failed");
  IPluginFactory* factory = get_factory();
  if (factory == nullptr) return fail("no plug-in factory");
  {
    host::HostObject<FUnknown> context;
    void* object = nullptr;
    if (factory->createInstance("QuellmarkZL58!!!", IComponent::iid.data(), &object) != kResultOk) {
      return fail("the plug-in was not created");
    }
    auto* component = static_cast<IComponent*>(object);
    if (component->initialize(&context) != kResultOk) return fail("the component did not initialize");
    void* found = nullptr;
    component->queryInterface(IAudioProcessor::iid.data(), &found);
    auto* processor = static_cast<IAudioProcessor*>(found);
    component->queryInterface(IEditController::iid.data(), &found);
    auto* controller = static_cast<IEditController*>(found);
    if (processor == nullptr || controller == nullptr) return fail("no processor or controller");
    ParameterInfo poly{};
    if (controller->getParameterInfo(30, poly) != kResultOk) return fail("no POLY parameter");
    SpeakerArrangement in = SpeakerArr::kStereo, out = SpeakerArr::kStereo;
    processor->setBusArrangements(&in, 1, &out, 1);
    ProcessSetup setup{kRealtime, kSample32, static_cast<int32>(FRAMES), RATE};
    if (processor->setupProcessing(setup) != kResultOk || component->setActive(true) != kResultOk ||
        processor->setProcessing(true) != kResultOk) {
      return fail("the plug-in did not start");
    }
    host::Bus ext(2, FRAMES, 0.0f), output(2, FRAMES, 0.0f);
    host::EventList chord, none;
    for (const std::int16_t key : CHORD) chord.note_on(0, 0, key, 0.8f);
    host::ParameterChanges poly_on, no_changes;
    poly_on.add(poly.id, 0, 1.0);
    for (int k = 0; k < BLOCKS; ++k) {
      ProcessData data = k == 0 ? host::block(FRAMES, &output, &ext, &chord, &poly_on)
                                : host::block(FRAMES, &output, &ext, &none, &no_changes);
      if (processor->process(data) != kResultOk) return fail("a block failed");
    }
    processor->setProcessing(false);
    component->setActive(false);
    controller->release();
    processor->release();
    component->terminate();
    component->release();
  }
  factory->release();
  if (!module_exit()) return fail("ModuleExit failed");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: plugin_unload_child clap|vst3 <library>");
  const std::string_view format = argv[1];
  void* library = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return fail(dlerror());
  const int played = format == "clap" ? play_clap(library, argv[2]) : format == "vst3" ? play_vst3(library) : 3;
  if (played != 0) return played;
  if (dlclose(library) != 0) return fail(dlerror());
  // A joined thread may still be listed for a moment while the kernel ends
  // it; one that runs on stays.
  std::vector<std::string> left = other_threads();
  if (!left.empty()) {
    std::fprintf(stderr, "threads listed after the library was unloaded:\n");
    for (const std::string& name : left) std::fprintf(stderr, "  %s\n", name.c_str());
    std::fflush(stderr);
  }
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (!left.empty() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    left = other_threads();
  }
  if (left.empty()) return 0;
  std::fprintf(stderr, "and still running later:\n");
  for (const std::string& name : left) std::fprintf(stderr, "  %s\n", name.c_str());
  std::fflush(stderr);
  // Left threads wake within a second (a canary's or the watchdog's longest
  // park) and then run code that is no longer mapped.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  return 1;
}
