/*
 * Loads a JSON description of fake audio endpoints, default devices and timed events, validates
 * every field, and replays it against FakeAudioDevices. fromJson returns the first error it finds,
 * so a script loads completely or not at all, and it then sorts the events by time. start()
 * installs the endpoints and defaults at once. If there are events, it also launches one thread
 * that waits on the given Clock for each event's offset and then applies the event. The destructor
 * sets m_stop and joins that thread, so the devices and clock must outlive the script.
 */
#include "FakeAudioScript.h"

#include <algorithm>
#include <fstream>

namespace kavelo {
namespace {

Result<FakeSignal> parseSignal(const Json& value) {
    // Any value that is not a string, including a null passed in for a missing key, becomes an
    // empty name and falls through to the error.
    const std::string name = value.is_string() ? value.get<std::string>() : "";
    if (name == "sine")
        return FakeSignal::Sine;
    if (name == "zeros")
        return FakeSignal::Zeros;
    if (name == "silent")
        return FakeSignal::SilentFlag;
    if (name == "none")
        return FakeSignal::NoPackets;
    return Error{"signal moet \"sine\", \"zeros\", \"silent\" of \"none\" zijn"};
}

Result<DeviceFlow> parseFlow(const Json& value) {
    const std::string name = value.is_string() ? value.get<std::string>() : "";
    if (name == "capture")
        return DeviceFlow::Capture;
    if (name == "render")
        return DeviceFlow::Render;
    return Error{"flow moet \"capture\" of \"render\" zijn"};
}

template <class T>
Result<T> numberField(const Json& object, const char* key, T fallback, double minimum,
                      double maximum) {
    // A missing key returns the fallback without a range check, which lets atMs use -1 to detect
    // absence. A present value must be a number within the inclusive range and is then cast to T,
    // which truncates fractions; a rate of 44100.7 becomes 44100.
    if (!object.contains(key))
        return fallback;
    const Json& value = object[key];
    if (!value.is_number() || value.get<double>() < minimum || value.get<double>() > maximum) {
        return Error{std::string(key) + " moet een getal van " + std::to_string(minimum) + " tot " +
                     std::to_string(maximum) + " zijn"};
    }
    return static_cast<T>(value.get<double>());
}

Result<std::string> stringField(const Json& object, const char* key) {
    if (!object.contains(key) || !object[key].is_string()) {
        return Error{std::string(key) + " ontbreekt of is geen tekst"};
    }
    return object[key].get<std::string>();
}

Result<FakeEndpoint> parseEndpoint(const Json& object) {
    if (!object.is_object())
        return Error{"een endpoint moet een object zijn"};
    FakeEndpoint endpoint;
    auto id = stringField(object, "id");
    if (!id)
        return id.error();
    endpoint.id = id.value();
    // A missing or non-string name falls back to the id.
    endpoint.friendlyName = object.contains("name") && object["name"].is_string()
                                ? object["name"].get<std::string>()
                                : endpoint.id;
    if (object.contains("flow")) {
        auto flow = parseFlow(object["flow"]);
        if (!flow)
            return flow.error();
        endpoint.flow = flow.value();
    }
    // All five fields are read before any of them is checked. The loop below reports the first
    // failure in the order rate, channels, frequency, amplitude, packetMs. Script endpoints
    // default to amplitude 0.3, not the FakeEndpoint default.
    auto rate = numberField<std::uint32_t>(object, "rate", 48000, 8000, 384000);
    auto channels = numberField<std::uint16_t>(object, "channels", 2, 1, 32);
    auto frequency = numberField<double>(object, "frequency", 440.0, 1, 20000);
    auto amplitude = numberField<double>(object, "amplitude", 0.3, 0, 1);
    auto packet = numberField<int>(object, "packetMs", 10, 1, 1000);
    for (const Error* error :
         {rate ? nullptr : &rate.error(), channels ? nullptr : &channels.error(),
          frequency ? nullptr : &frequency.error(), amplitude ? nullptr : &amplitude.error(),
          packet ? nullptr : &packet.error()}) {
        if (error)
            return *error;
    }
    endpoint.format.rate = rate.value();
    endpoint.format.channels = channels.value();
    endpoint.frequency = frequency.value();
    endpoint.amplitude = amplitude.value();
    endpoint.packetMilliseconds = packet.value();

    // A missing sampleFormat means float32; only the three listed names are accepted.
    const std::string sampleFormat = object.value("sampleFormat", std::string("float32"));
    if (sampleFormat == "float32") {
        endpoint.format.bitsPerSample = 32;
        endpoint.format.isFloat = true;
    } else if (sampleFormat == "s16") {
        endpoint.format.bitsPerSample = 16;
        endpoint.format.isFloat = false;
    } else if (sampleFormat == "s24") {
        endpoint.format.bitsPerSample = 24;
        endpoint.format.isFloat = false;
    } else {
        return Error{"sampleFormat moet \"float32\", \"s16\" of \"s24\" zijn"};
    }
    // When signal or active is absent, the FakeEndpoint defaults apply: a sine, and active.
    if (object.contains("signal")) {
        auto signal = parseSignal(object["signal"]);
        if (!signal)
            return signal.error();
        endpoint.signal = signal.value();
    }
    if (object.contains("active")) {
        if (!object["active"].is_boolean())
            return Error{"active moet true of false zijn"};
        endpoint.active = object["active"].get<bool>();
    }
    return endpoint;
}

}  // namespace

Result<std::unique_ptr<FakeAudioScript>> FakeAudioScript::fromJson(const Json& script) {
    if (!script.is_object())
        return Error{"het audioscript moet een JSON-object zijn"};
    auto result = std::unique_ptr<FakeAudioScript>(new FakeAudioScript());
    if (script.contains("endpoints")) {
        if (!script["endpoints"].is_array())
            return Error{"endpoints moet een lijst zijn"};
        // Parsing stops at the first bad endpoint.
        for (const Json& item : script["endpoints"]) {
            auto endpoint = parseEndpoint(item);
            if (!endpoint)
                return Error{"endpoint: " + endpoint.error().text};
            result->m_endpoints.push_back(endpoint.value());
        }
    }
    // A missing or null default stays unset, and a given id is not checked against the endpoint
    // list.
    for (const char* key : {"defaultCapture", "defaultRender"}) {
        if (!script.contains(key) || script[key].is_null())
            continue;
        if (!script[key].is_string())
            return Error{std::string(key) + " moet een tekst zijn"};
        (std::string_view(key) == "defaultCapture" ? result->m_defaultCapture
                                                   : result->m_defaultRender) =
            script[key].get<std::string>();
    }
    if (script.contains("events")) {
        if (!script["events"].is_array())
            return Error{"events moet een lijst zijn"};
        for (const Json& item : script["events"]) {
            if (!item.is_object())
                return Error{"een event moet een object zijn"};
            TimedEvent event;
            // A missing atMs comes back as the unchecked fallback -1, which the test below turns
            // into an error; present values may range from 0 to 1e12 ms.
            auto at = numberField<long long>(item, "atMs", -1, 0, 1e12);
            if (!at || at.value() < 0)
                return Error{"event: atMs ontbreekt of is ongeldig"};
            event.atMilliseconds = at.value();
            auto action = stringField(item, "action");
            if (!action)
                return Error{"event: " + action.error().text};
            event.action = action.value();
            // Each action reads only the fields it uses, and other fields are ignored.
            if (event.action == "add") {
                // A missing endpoint becomes a null Json, which parseEndpoint rejects because it
                // is not an object.
                auto endpoint = parseEndpoint(item.value("endpoint", Json()));
                if (!endpoint)
                    return Error{"event add: " + endpoint.error().text};
                event.endpoint = endpoint.value();
            } else if (event.action == "unplug" || event.action == "plug" ||
                       event.action == "remove" || event.action == "signal") {
                auto id = stringField(item, "id");
                if (!id)
                    return Error{"event " + event.action + ": " + id.error().text};
                event.id = id.value();
                if (event.action == "signal") {
                    auto signal = parseSignal(item.value("signal", Json()));
                    if (!signal)
                        return Error{"event signal: " + signal.error().text};
                    event.signal = signal.value();
                }
            } else if (event.action == "default") {
                // A default event targets capture when flow is missing. A missing or non-string id
                // leaves event.id empty, which apply() turns into clearing the default.
                auto flow = parseFlow(item.value("flow", Json("capture")));
                if (!flow)
                    return Error{"event default: " + flow.error().text};
                event.flow = flow.value();
                if (item.contains("id") && item["id"].is_string())
                    event.id = item["id"].get<std::string>();
            } else {
                return Error{"onbekende event-actie: " + event.action};
            }
            result->m_events.push_back(std::move(event));
        }
    }
    // stable_sort keeps events with equal atMs in file order, so an unplug and a plug both at 500
    // ms run in the order they were written.
    std::stable_sort(result->m_events.begin(), result->m_events.end(),
                     [](const TimedEvent& a, const TimedEvent& b) {
                         return a.atMilliseconds < b.atMilliseconds;
                     });
    return result;
}

Result<std::unique_ptr<FakeAudioScript>> FakeAudioScript::fromFile(
    const std::filesystem::path& path) {
    std::ifstream file(path);
    if (!file)
        return Error{"kan audioscript niet lezen: " + path.string()};
    // Invalid JSON is reported through is_discarded instead of an exception.
    const Json script = Json::parse(file, nullptr, false);
    if (script.is_discarded())
        return Error{"audioscript is geen geldige JSON: " + path.string()};
    return fromJson(script);
}

std::unique_ptr<FakeAudioScript> FakeAudioScript::standard() {
    const Json script = {
        {"endpoints",
         {{{"id", "fake-microphone"},
           {"name", "Testmicrofoon"},
           {"flow", "capture"},
           {"signal", "sine"},
           {"frequency", 440},
           {"amplitude", 0.3}},
          {{"id", "fake-speakers"},
           {"name", "Testluidsprekers"},
           {"flow", "render"},
           {"signal", "zeros"}}}},
        {"defaultCapture", "fake-microphone"},
        {"defaultRender", "fake-speakers"},
    };
    // The built-in script passes every check in fromJson, so value() is taken without testing the
    // result.
    return std::move(fromJson(script).value());
}

FakeAudioScript::~FakeAudioScript() {
    // Setting m_stop makes the event thread return at its next check, which comes after each sleep
    // of at most 10 ms, before the join.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void FakeAudioScript::apply(const TimedEvent& event, FakeAudioDevices& devices) {
    // No unknown action reaches here, because fromJson rejects them.
    if (event.action == "unplug")
        devices.unplug(event.id);
    else if (event.action == "plug")
        devices.plug(event.id);
    else if (event.action == "remove")
        devices.removeEndpoint(event.id);
    else if (event.action == "signal")
        devices.setSignal(event.id, event.signal);
    else if (event.action == "add")
        devices.addEndpoint(event.endpoint);
    else if (event.action == "default") {
        // An empty id clears the default instead of naming an endpoint.
        devices.setDefault(event.flow, event.id.empty() ? std::nullopt : std::optional(event.id));
    }
}

void FakeAudioScript::start(FakeAudioDevices& devices, Clock& clock) {
    // Endpoints are added before the defaults, so listeners hear of the devices before any default
    // points at them.
    for (const FakeEndpoint& endpoint : m_endpoints)
        devices.addEndpoint(endpoint);
    // Defaults are set even when the script leaves them unset, which sends listeners a default
    // change with an empty id.
    devices.setDefault(DeviceFlow::Capture, m_defaultCapture);
    devices.setDefault(DeviceFlow::Render, m_defaultRender);
    // Without events no thread is started, so the destructor has nothing to join.
    if (m_events.empty())
        return;
    // begin is captured here, so every atMs is an offset from this call; the devices and clock are
    // captured by reference.
    m_thread = std::thread([this, &devices, &clock, begin = clock.now()] {
        for (const TimedEvent& event : m_events) {
            const auto due = begin + std::chrono::milliseconds(event.atMilliseconds);
            // Waiting happens in slices of at most 10 ms so that a stop request is noticed
            // promptly. An event whose time has already passed runs at once, for example when
            // earlier events took longer than planned.
            while (clock.now() < due) {
                if (m_stop)
                    return;
                clock.sleepFor(
                    std::min<Clock::Duration>(std::chrono::milliseconds(10), due - clock.now()));
            }
            if (m_stop)
                return;
            // Events run on this thread, so the listener notifications they trigger arrive here
            // rather than on the thread that called start.
            apply(event, devices);
        }
    });
}

}  // namespace kavelo
