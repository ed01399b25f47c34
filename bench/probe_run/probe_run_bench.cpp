// One native-black run, all 36 trials, in real time on the model compositor with every filter
// honoured, on a 2560 × 1440-point panel at scale 2 (5120 × 2880 pixels). The work the run does
// itself (windows, layers, composing, captures, classification) is reported as a share of the
// settle waits measured in the same run; at most 0.5 keeps a run well inside the 40-second
// watchdog.
#include "main/correction/settings.h"
#include "main/probes/native_black_probe.h"
#include "platform/defaults/defaults_store.h"
#include "tests/support/modelcapture/model_window_list.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

void BM_NativeBlackRun(benchmark::State &state) {
    using namespace mw::ui;
    OffscreenWindowServer server;
    Screen panel{
        Rect::make(0, 0, 2560, 1440), Rect::make(0, 0, 2560, 1415), 2, "Built-in", 1, true};
    server.setScreens({panel});
    server.setCompositor(CompositorTable::all(FilterDrawing::honouredEncoded));
    mwtest::ScopedModelWindowList capture(server);
    Application app(server);
    char dir[] = "/tmp/mw-probe-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    mw::DefaultsStore store(std::string(dir) + "/Preferences");

    double waited = 0, total = 0;
    int status = -1;
    for (auto _ : state) {
        double waits = 0;
        corvex::ProbeStage stage{
            server, app, mw_window_list_image_lookup(nullptr), [&waits](double seconds) {
                const auto start = Clock::now();
                std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
                waits += std::chrono::duration<double>(Clock::now() - start).count();
            }};
        corvex::KeepBlackProbe::ProbeLog log(std::nullopt, nullptr);
        corvex::NativeBlackProbe::Inputs in;
        in.key = {"iMac17,1", "12.6.0", "21G115", "bench"};
        corvex::NativeBlackProbe::RunContext cx{
            stage,
            log,
            mw::DefaultsDomain(store, std::string(corvex::kAppDomain)),
            corvex::Date::now(),
            {},
            {}};
        const auto start = Clock::now();
        status = corvex::NativeBlackProbe::perform(in, cx);
        total += std::chrono::duration<double>(Clock::now() - start).count();
        waited += waits;
    }
    std::filesystem::remove_all(dir);
    if (status != 0) state.SkipWithError("the run did not verify a route");
    state.counters["run_s"] = total / double(state.iterations());
    state.counters["settle_s"] = waited / double(state.iterations());
    state.counters["work_per_settle"] = waited > 0 ? (total - waited) / waited : 0;
}

BENCHMARK(BM_NativeBlackRun)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
