// SPDX-License-Identifier: GPL-3.0-or-later
// Round trip of each request of the switch, and the wall time of one PLW command, on the real
// kernel USB stack with the switch emulated on a dummy bus. Runs inside the test VM: see
// bench/usbstack/run.sh. Each figure comes with the control transfers it takes, counted by
// usbmon: all of them (the bus scans of Open included) and those that reach the switch.
#include "devlib/switch.h"
#include "tests/support/emulated_switch.h"
#include "tests/support/scratch_folder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace pellora {

namespace {

const std::string Serial = "KV000001";
const std::string TypeOneSerial = "KV000002"; // stalls the name requests

// Counts the control transfers submitted on every bus while it is alive, and those of them
// that went to a device rather than a root hub (device 1 of its bus). usbmon buffers only a
// few hundred events, so it watches single operations, never a timing loop.
class ControlTransferCounter {
public:
    ControlTransferCounter() : Fd(open("/sys/kernel/debug/usb/usbmon/0u", O_RDONLY | O_NONBLOCK)) {
        if (Fd < 0)
            throw std::runtime_error("usbmon is not available");
    }
    ~ControlTransferCounter() { close(Fd); }

    struct Counts {
        unsigned All = 0, ToDevices = 0;
    };

    Counts Read() {
        std::string text;
        char buffer[8192];
        for (ssize_t size; (size = read(Fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, size);
        // A line: tag, timestamp, event (S submit, C complete, E error), then "Ci:bus:dev:ep"
        // or "Co:bus:dev:ep" for control transfers.
        Counts counts;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string tag, time, event, address;
            fields >> tag >> time >> event >> address;
            if (event != "S" || address.compare(0, 1, "C") != 0)
                continue;
            ++counts.All;
            counts.ToDevices += address.compare(address.find(':', 3), 5, ":001:") != 0;
        }
        return counts;
    }

private:
    int Fd;
};

void Measure(benchmark::State& state, const std::function<void()>& operation) {
    ControlTransferCounter::Counts transfers;
    {
        ControlTransferCounter counter;
        operation();
        transfers = counter.Read();
    }
    for (auto _ : state)
        operation();
    state.counters["transfers"] = transfers.All;
    state.counters["to_switch"] = transfers.ToDevices;
}

// One request on an open switch, opened for this benchmark alone: opening anew (Open and
// Close, PLW) needs the switch released.
void MeasureRequest(benchmark::State& state, const std::string& serialNumber,
                    const std::function<void(Switch&)>& request) {
    SwitchResult<Switch> opened = Switch::Open(serialNumber);
    if (!opened) {
        state.SkipWithError(SwitchErrorText(opened.Error()));
        return;
    }
    Measure(state, [&] { request(opened.Value()); });
}

void RegisterRequests() {
    const struct {
        const char* name;
        const std::string& serialNumber;
        std::function<void(Switch&)> request;
    } requests[] = {
        {"0 ReadState", Serial, [](Switch& s) { benchmark::DoNotOptimize(s.ReadState()); }},
        {"1 SetState", Serial, [](Switch& s) { benchmark::DoNotOptimize(s.SetState(true)); }},
        {"4 ReadFirmwareVersion", Serial,
         [](Switch& s) { benchmark::DoNotOptimize(s.ReadFirmwareVersion()); }},
        {"5 ReadType", Serial, [](Switch& s) { benchmark::DoNotOptimize(s.ReadType()); }},
        {"5+6 ReadName", Serial, [](Switch& s) { benchmark::DoNotOptimize(s.ReadName()); }},
        {"7 WriteName", Serial,
         [](Switch& s) { benchmark::DoNotOptimize(s.WriteName("Bench lamp")); }},
        {"8 WriteSerialNumber", Serial,
         [](Switch& s) { benchmark::DoNotOptimize(s.WriteSerialNumber(Serial)); }},
        {"7 stalled by a type 1 switch", TypeOneSerial,
         [](Switch& s) { benchmark::DoNotOptimize(s.WriteName("Bench lamp")); }},
        {"string 3 ReadSerialString", Serial,
         [](Switch& s) { benchmark::DoNotOptimize(s.ReadSerialString()); }},
        {"IsOnBus (bus rescan)", Serial, [](Switch& s) { benchmark::DoNotOptimize(s.IsOnBus()); }},
    };
    for (const auto& request : requests)
        benchmark::RegisterBenchmark(request.name, MeasureRequest, request.serialNumber,
                                     request.request)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
}

void RegisterCommandLine(const std::string& records) {
    const std::vector<std::string> argv = {PLW_PROGRAM, "/N=" + Serial, "/S=on"};
    const std::vector<std::string> environment = {"PELLORA_INSTALLED_DIR=" + records};
    benchmark::RegisterBenchmark("PLW /N=KV000001 /S=on", Measure,
                                 [=] {
                                     if (RunProgram(argv, environment).ExitCode != 0)
                                         throw std::runtime_error("PLW failed");
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(20);
}

} // namespace

} // namespace pellora

int main(int argc, char** argv) {
    using namespace pellora;
    benchmark::Initialize(&argc, argv);
    EmulatedSwitch device(0, {"--serial", Serial, "--name", "Bench lamp"});
    EmulatedSwitch typeOne(1, {"--serial", TypeOneSerial, "--type", "1"});
    const ScratchFolder records; // no recorded switches: PLW scans the bus only

    RegisterRequests();
    benchmark::RegisterBenchmark("Open and Close", Measure,
                                 [] {
                                     SwitchResult<Switch> other = Switch::Open(Serial);
                                     if (!other)
                                         throw std::runtime_error("Open failed");
                                     other.Value().Close(PresetState::Unchanged);
                                 })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    RegisterCommandLine(records.Path());
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
