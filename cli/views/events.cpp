/*
 * Turns the event structs into JSON lines and back. Each struct's Fields overload lists its keys
 * once, and Writer, Reader and KeysOf are each passed in as f, so writing, reading and Schema all
 * walk the same list in the same order. kName gives each struct its event name. Line writes that
 * name after an optional port tag. ParseLine and ParseFlashEvent look the name up among the
 * variant's alternatives by recursing over their indices, then fill a default-constructed struct.
 */
#include "cli/views/events.h"

#include <cmath>
#include <concepts>
#include <type_traits>
#include <utility>

#include "common/visible_text.h"

namespace t42rm::cli::events {
namespace {

// Each event's fields, listed once, in the order they are written: the
// writer, the reader and Schema() all walk this list. f(key, member).
#define T42RM_EVENT_FIELDS(Type) \
  template <class E, class F>    \
    requires std::same_as<std::remove_const_t<E>, Type>

// The requires clause lets one overload serve both const structs, which are written, and mutable
// ones, which are read.
T42RM_EVENT_FIELDS(Begin) void Fields(E& e, F&& f) {
  f("port", e.port);
  f("image", e.image);
  f("mode", e.mode);
  f("size", e.size);
  f("blocks_planned", e.blocksPlanned);
  f("data_blocks", e.dataBlocks);
  f("file_blocks", e.fileBlocks);
  f("padding_blocks", e.paddingBlocks);
}
T42RM_EVENT_FIELDS(StartFrameSent) void Fields(E& e, F&& f) {
  f("mode", e.mode);
  f("size", e.size);
}
T42RM_EVENT_FIELDS(Staged) void Fields(E& e, F&& f) {
  f("mode", e.mode);
  f("size", e.size);
  f("first_offset", e.firstOffset);
  f("blocks_expected", e.blocksExpected);
  f("file_blocks", e.fileBlocks);
  f("padding_blocks", e.paddingBlocks);
  f("image_crc", e.imageCrc);
}
T42RM_EVENT_FIELDS(Block) void Fields(E& e, F&& f) {
  f("index", e.index);
  f("offset", e.offset);
  f("blank", e.blank);
  f("repeat", e.repeat);
  f("crc", e.crc);
  f("done", e.done);
  f("expected", e.expected);
}
T42RM_EVENT_FIELDS(Warning) void Fields(E& e, F&& f) { f("message", e.message); }
T42RM_EVENT_FIELDS(Finished) void Fields(E& e, F&& f) {
  f("exit", e.exit);
  f("crc", e.crc);
  f("blocks_sent", e.blocksSent);
  f("repeats", e.repeats);
  f("seconds", e.seconds);
}
T42RM_EVENT_FIELDS(Failed) void Fields(E& e, F&& f) {
  f("exit", e.exit);
  f("message", e.message);
}
T42RM_EVENT_FIELDS(Note) void Fields(E& e, F&& f) { f("message", e.message); }
T42RM_EVENT_FIELDS(Summary) void Fields(E& e, F&& f) {
  f("station", e.station);
  f("done", e.done);
  f("failed", e.failed);
  f("exit", e.exit);
  f("seconds", e.seconds);
  f("failed_ports", e.failedPorts);
  f("unfinished_ports", e.unfinishedPorts);
}
// The keys 'try' and 'operator' differ from the members attempt and operatorName; the key is what
// appears in the line.
T42RM_EVENT_FIELDS(Device) void Fields(E& e, F&& f) {
  f("schema", e.schema);
  f("time", e.time);
  f("port", e.port);
  f("by_id", e.byId);
  f("adapter_serial", e.adapterSerial);
  f("image", e.image);
  f("image_path", e.imagePath);
  f("image_size", e.imageSize);
  f("image_file_crc", e.imageFileCrc);
  f("mode", e.mode);
  f("result", e.result);
  f("exit", e.exit);
  f("message", e.message);
  f("seconds", e.seconds);
  f("data_blocks", e.dataBlocks);
  f("blank_blocks", e.blankBlocks);
  f("repeats", e.repeats);
  f("streamed_crc", e.streamedCrc);
  f("start", e.start);
  f("end", e.end);
  f("tool_version", e.toolVersion);
  f("host", e.host);
  f("station_id", e.stationId);
  f("operator", e.operatorName);
  f("run_id", e.runId);
  f("slot_label", e.slotLabel);
  f("unit_serial", e.unitSerial);
  f("image_sha256", e.imageSha256);
  f("try", e.attempt);
  f("retried", e.retried);
}
T42RM_EVENT_FIELDS(SimulatorVerdict) void Fields(E& e, F&& f) {
  f("ok", e.ok);
  f("summary", e.summary);
}

#undef T42RM_EVENT_FIELDS

// Every alternative of AnyEvent has a specialisation below. The name is both the 'event' field
// that Line writes and the name Read matches against.
template <class T> constexpr std::string_view kName = "";
template <> constexpr std::string_view kName<Begin> = "begin";
template <> constexpr std::string_view kName<StartFrameSent> = "start_frame_sent";
template <> constexpr std::string_view kName<Staged> = "staged";
template <> constexpr std::string_view kName<Block> = "block";
template <> constexpr std::string_view kName<Warning> = "warning";
template <> constexpr std::string_view kName<Finished> = "finished";
template <> constexpr std::string_view kName<Failed> = "failed";
template <> constexpr std::string_view kName<Note> = "note";
template <> constexpr std::string_view kName<Summary> = "summary";
template <> constexpr std::string_view kName<Device> = "device";
template <> constexpr std::string_view kName<SimulatorVerdict> = "simulator_verdict";

struct Writer {
  Json& j;
  template <class T>
  void operator()(const char* key, const T& value) const {
    j[key] = value;
  }
  // Every double field of these events is a duration in seconds, so each goes through Seconds:
  // 1.23456 is written as 1.235, and a NaN as null.
  void operator()(const char* key, const double& value) const { j[key] = Seconds(value); }
  // JSON text is UTF-8: a file name in another encoding would make the whole
  // line unreadable.
  void operator()(const char* key, const std::string& value) const { j[key] = ValidUtf8(value); }
  // An empty optional writes no key at all, so a blank block's line has no crc.
  template <class T>
  void operator()(const char* key, const std::optional<T>& value) const {
    if (value) (*this)(key, *value);
  }
  // Each name in a list is made valid UTF-8 on its own, like a single string.
  void operator()(const char* key, const std::vector<std::string>& values) const {
    Json list = Json::array();
    for (const auto& v : values) list.push_back(ValidUtf8(v));
    j[key] = std::move(list);
  }
};

// Absent fields keep their defaults; a present one of the wrong type throws.
struct Reader {
  const Json& j;
  template <class T>
  void operator()(const char* key, T& value) const {
    const auto it = j.find(key);
    if (it != j.end()) it->get_to(value);
  }
  // A null value, as written for a non-finite number of seconds, leaves the default instead of
  // throwing.
  void operator()(const char* key, double& value) const {
    const auto it = j.find(key);
    if (it != j.end() && !it->is_null()) it->get_to(value);
  }
  template <class T>
  void operator()(const char* key, std::optional<T>& value) const {
    const auto it = j.find(key);
    // A null value reads as absent, so the optional stays empty.
    if (it != j.end() && !it->is_null()) value = it->template get<T>();
  }
};

template <class T>
std::vector<std::string> KeysOf() {
  std::vector<std::string> keys;
  // This needs each event to be default-constructible; only the keys are collected and the values
  // are ignored.
  T sample;
  Fields(sample, [&](const char* key, const auto&) { keys.emplace_back(key); });
  return keys;
}

template <class T>
bool HasOwnPort() {
  for (const auto& k : KeysOf<T>())
    if (k == "port") return true;
  return false;
}

// The alternative of V named name, read from j.
template <class V, size_t I = 0>
std::optional<V> Read(std::string_view name, const Json& j) {
  // This is past the last alternative, so no struct of V has that name. For example, a 'summary'
  // line read as a FlashEvent ends here, and ParseFlashEvent then gives no event.
  if constexpr (I == std::variant_size_v<V>) {
    return std::nullopt;
  } else {
    using T = std::variant_alternative_t<I, V>;
    if (name != kName<T>) return Read<V, I + 1>(name, j);
    T e;
    Fields(e, Reader{j});
    return V{std::move(e)};
  }
}

// The object of a line, or a discarded value.
Json ObjectOf(std::string_view line) {
  // Parsing without exceptions gives a discarded value for malformed text. Bad lines and lines
  // without a string 'event' therefore both come back discarded.
  Json j = Json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
  if (!j.is_object() || !j.contains("event") || !j["event"].is_string())
    return Json(Json::value_t::discarded);
  return j;
}

}  // namespace

// Rounds to the millisecond: 2.34567 becomes round(2345.67) / 1000 = 2.346.
Json Seconds(double seconds) {
  if (!std::isfinite(seconds)) return nullptr;  // JSON has no infinity or NaN
  return std::round(seconds * 1000) / 1000;
}

std::string_view NameOf(const AnyEvent& event) {
  return std::visit([](const auto& e) { return kName<std::decay_t<decltype(e)>>; }, event);
}

std::string Line(const AnyEvent& event, const std::optional<std::string>& portTag) {
  return std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        Json j = Json::object();
        // The tag is set before 'event' so that it comes first in the ordered object, e.g.
        // {"port":"A","event":"block",...}.
        if (portTag && !HasOwnPort<T>()) j["port"] = ValidUtf8(*portTag);
        j["event"] = kName<T>;
        Fields(e, Writer{j});
        return j.dump();
      },
      event);
}

std::optional<FlashEvent> ParseFlashEvent(std::string_view line) {
  const Json j = ObjectOf(line);
  if (j.is_discarded()) return std::nullopt;
  // Reader's get_to throws on a field of the wrong type, so such a line gives no event rather than
  // a half-filled one.
  try {
    return Read<FlashEvent>(j["event"].get<std::string>(), j);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::optional<Parsed> ParseLine(std::string_view line) {
  const Json j = ObjectOf(line);
  if (j.is_discarded()) return std::nullopt;
  try {
    auto event = Read<AnyEvent>(j["event"].get<std::string>(), j);
    if (!event) return std::nullopt;
    Parsed p{std::move(*event), std::nullopt};
    const bool ownPort =
        std::visit([](const auto& e) { return HasOwnPort<std::decay_t<decltype(e)>>(); }, p.event);
    // A tag is read only for events without a port of their own, mirroring Line; for Begin and
    // Device the port key stays the event's field. A non-string port throws and drops the line.
    if (!ownPort && j.contains("port")) p.portTag = j["port"].get<std::string>();
    return p;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::vector<EventFields> Schema() {
  std::vector<EventFields> all;
  // A fold over the alternatives' indices adds each event once, in the variant's order, with its
  // keys from KeysOf.
  [&]<size_t... I>(std::index_sequence<I...>) {
    (all.push_back({std::string(kName<std::variant_alternative_t<I, AnyEvent>>),
                    KeysOf<std::variant_alternative_t<I, AnyEvent>>()}),
     ...);
  }(std::make_index_sequence<std::variant_size_v<AnyEvent>>{});
  return all;
}

}  // namespace t42rm::cli::events
