/*
 * Encodes and sends commands over a device link and turns the bytes received from it into
 * callbacks. Waited sends are encoded by the codec in use, logged, traced and handed to the send
 * worker. Received bytes collect in a buffer that is cut into frame bodies, each decoded and
 * dispatched by command and subcommand; scan data passes a second buffer that joins fragments. An
 * unfinished frame gets a deadline, after which its magic is dropped and the search goes on. The
 * receive buffers are used without a lock here, so calls of on_bytes_received must not overlap.
 */
#include "tyx/driver/driver_session.h"

#include <algorithm>
#include <chrono>
#include <charconv>
#include <limits>
#include <stdexcept>
#include <utility>

#include "tyx/driver/driver_send_worker.h"
#include "tyx/driver/protocol_codec.h"
#include "tyx/driver/protocol_trace_recorder.h"
#include "tyx/driver/protocol_vocabulary.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/numbers.h"
#include "tyx/hardware/byte_stream_transport.h"

namespace tyx::driver {
namespace {

using foundation::format_integer;

constexpr const char* kCategory = "driver";

// Two upper-case digits per byte, high nibble first, no separator: the bytes 0x1F and 0xA0 give
// "1FA0".
std::string bytes_to_hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0xF]);
    }
    return text;
}

std::string format_param_list(const std::vector<std::uint32_t>& words) {
    std::string text = "[";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i != 0) {
            text += ',';
        }
        text += format_integer(words[i]);
    }
    text += ']';
    return text;
}

// The "[TYX_DEVICE_TX]" line of one outgoing frame; built only when INFO is enabled.
std::string outgoing_frame_message(const std::vector<std::uint8_t>& bytes) {
    const std::size_t n = bytes.size();
    // The narrower layout needs 12 bytes for magic, length, command and subcommand; with fewer,
    // the reads below would run past the end.
    if (n < 12) {
        return "[TYX_DEVICE_TX] device-tx protocol=unknown bytes=" + format_integer(n);
    }
    const std::uint32_t magic = read_u32_le(bytes, 0);
    const std::uint32_t length = read_u32_le(bytes, 4);
    // The layout is inferred from the bytes alone. In a 32-bit frame command and subcommand fill a
    // word each, with upper halves of zero. In a 16-bit frame the word at offset 8 holds both:
    // command 0x0001 with subcommand 0x0002 reads as 0x00020001, which is above 0xFFFF and so
    // selects protocol16. The size check comes first because offset 12 is read as a full word.
    const bool wide = n >= 16 && length >= 96 && read_u32_le(bytes, 8) <= 0xFFFFu && read_u32_le(bytes, 12) <= 0xFFFFu;
    std::uint32_t command = 0;
    std::uint32_t subcommand = 0;
    std::vector<std::uint32_t> words;
    if (wide) {
        command = read_u32_le(bytes, 8);
        subcommand = read_u32_le(bytes, 12);
        // Counts whole words only and caps them at kParamWordCount: a 112-byte frame has (112 -
        // 16) / 4 = 24 before the cap.
        const std::size_t count = std::min<std::size_t>((n - 16) / 4, kParamWordCount);
        for (std::size_t i = 0; i < count; ++i) {
            words.push_back(read_u32_le(bytes, 16 + 4 * i));
        }
    } else {
        command = read_u16_le(bytes, 8);
        subcommand = read_u16_le(bytes, 10);
        const std::size_t count = std::min<std::size_t>((n - 12) / 2, kParamWordCount);
        for (std::size_t i = 0; i < count; ++i) {
            words.push_back(read_u16_le(bytes, 12 + 2 * i));
        }
    }
    const auto names = parameter_names(command, subcommand, wide);
    std::string named = "{";
    // Stops at the shorter list: words without a name appear only in params, names without a word
    // are left out.
    for (std::size_t i = 0; i < names.size() && i < words.size(); ++i) {
        if (i != 0) {
            named += ',';
        }
        named += names[i];
        named += '=';
        named += format_integer(words[i]);
    }
    named += '}';

    std::string text = "[TYX_DEVICE_TX] device-tx protocol=";
    text += wide ? "protocol32" : "protocol16";
    text += " frame_header=" + format_hex(magic, 8);
    text += " cmd=" + format_hex(command, 4);
    text += " cmd_name=";
    text += command_log_name(command);
    text += " subcmd=" + format_hex(subcommand, 4);
    text += " subcmd_name=";
    text += subcommand_log_name(subcommand);
    text += " frame_len=" + format_integer(length);
    text += " bytes=" + format_integer(n);
    text += " params=" + format_param_list(words);
    text += " named_params=" + named;
    return text;
}

// Lets a frame with fewer parameters than expected be read without a size check at each use; a
// missing word counts as 0.
std::uint32_t word_or_zero(const std::vector<std::uint32_t>& params, std::size_t index) {
    return index < params.size() ? params[index] : 0;
}

}  // namespace

DriverSession::DriverSession(std::shared_ptr<ProtocolCodec> codec,
                             std::shared_ptr<hardware::ByteStreamTransport> transport, DriverCallbacks callbacks,
                             DriverSessionOptions options)
    : codec_(std::move(codec)),
      transport_(std::move(transport)),
      callbacks_(std::move(callbacks)),
      options_(std::move(options)) {
    // The members are tested, since the constructor parameters have already been moved from.
    if (!codec_) {
        throw std::invalid_argument("codec must not be null");
    }
    if (!transport_) {
        throw std::invalid_argument("transport must not be null");
    }
    send_worker_ = std::make_unique<DriverSendWorker>(
        [transport = transport_](const std::vector<std::uint8_t>& bytes) { return transport->send(bytes); });
}

DriverSession::~DriverSession() {
    // Garbage up to the end, with no frame after it, is worth a line too.
    if (rx_resync_.pending > 0) {
        TYX_LOG_WARN(kCategory, "device-rx skipped " + format_integer(rx_resync_.pending) +
                                    " bytes that held no frame before the session ended");
    }
}

// ---- send path ------------------------------------------------------------------------------

template <typename Encode>
bool DriverSession::send_either(Encode&& encode) {
    // The codec's concrete type selects the branch. The generic lambda is compiled for both, so an
    // encoder used this way must exist under the same name in Protocol16Codec and Protocol32Codec.
    // With another codec type nothing is sent and the result is false.
    if (const auto* c16 = dynamic_cast<const Protocol16Codec*>(codec_.get())) {
        return send_bytes(encode(*c16));
    }
    if (const auto* c32 = dynamic_cast<const Protocol32Codec*>(codec_.get())) {
        return send_bytes(encode(*c32));
    }
    return false;
}

namespace {
template <typename Codec>
const Codec* codec_as(const std::shared_ptr<ProtocolCodec>& codec) {
    return dynamic_cast<const Codec*>(codec.get());
}
}  // namespace

bool DriverSession::send_handshake() {
    return send_either([](const auto& c) { return c.encode_handshake(); });
}
bool DriverSession::send_stop_data_compute() {
    return send_either([](const auto& c) { return c.encode_stop_data_compute(); });
}
bool DriverSession::send_trapezium_param(const TrapeziumParam& p) {
    return send_either([&p](const auto& c) { return c.encode_trapezium_param(p); });
}
bool DriverSession::send_spot_scan_param(const SpotScanParam& p) {
    return send_either([&p](const auto& c) { return c.encode_spot_scan_param(p); });
}
bool DriverSession::send_pg_field_adj_param(const PgFieldAdjParam& p) {
    return send_either([&p](const auto& c) { return c.encode_pg_field_adj_param(p); });
}
bool DriverSession::send_pg_adjust_setup_param(const PgAdjustSetupParam& p) {
    return send_either([&p](const auto& c) { return c.encode_pg_adjust_setup_param(p); });
}
bool DriverSession::send_osc_capture_param(const OscCaptureParam& p) {
    return send_either([&p](const auto& c) { return c.encode_osc_capture_param(p); });
}
bool DriverSession::send_osc_capture_stop() {
    return send_either([](const auto& c) { return c.encode_osc_capture_stop(); });
}

// Defines a sender for a record that only one of the codecs can encode. If the session holds a
// different codec, the sender returns false before anything is encoded, logged or traced.
#define TYX_DIALECT_SENDER(method, Record, Codec, encoder)             \
    bool DriverSession::method(const Record& p) {                       \
        const auto* codec = codec_as<Codec>(codec_);                    \
        return codec != nullptr && send_bytes(codec->encoder(p));       \
    }

TYX_DIALECT_SENDER(send_init_cfg_param16, InitCfgParam16, Protocol16Codec, encode_init_cfg_param)
TYX_DIALECT_SENDER(send_init_cfg_param32, InitCfgParam32, Protocol32Codec, encode_init_cfg_param)
TYX_DIALECT_SENDER(send_sample_param16, SampleParam16, Protocol16Codec, encode_sample_param)
TYX_DIALECT_SENDER(send_sample_param32, SampleParam32, Protocol32Codec, encode_sample_param)
TYX_DIALECT_SENDER(send_line_scan_param16, LineScanParam16, Protocol16Codec, encode_line_scan_param)
TYX_DIALECT_SENDER(send_line_scan_param32, LineScanParam32, Protocol32Codec, encode_line_scan_param)
TYX_DIALECT_SENDER(send_map_scan_param16, MapScanParam16, Protocol16Codec, encode_map_scan_param)
TYX_DIALECT_SENDER(send_map_scan_param32, MapScanParam32, Protocol32Codec, encode_map_scan_param)
TYX_DIALECT_SENDER(send_pg_setup_param16, PgSetupParam16, Protocol16Codec, encode_pg_setup_param)
TYX_DIALECT_SENDER(send_pg_setup_param32, PgSetupParam32, Protocol32Codec, encode_pg_setup_param)

#undef TYX_DIALECT_SENDER

void DriverSession::post_handshake() {
    // Goes straight to the worker, past the logging and tracing of send_bytes, and gives no
    // result: the worker drops the post when a waited send is outstanding, when another post is
    // queued or after it has stopped.
    if (const auto* c16 = codec_as<Protocol16Codec>(codec_)) {
        send_worker_->post(c16->encode_handshake());
    } else if (const auto* c32 = codec_as<Protocol32Codec>(codec_)) {
        send_worker_->post(c32->encode_handshake());
    }
}

// The waited senders all end here. The call blocks until the worker has written the frame or
// refused it. Logging and tracing come first, so the trace also holds frames whose write then
// fails.
bool DriverSession::send_bytes(const std::vector<std::uint8_t>& bytes) {
    TYX_LOG_INFO(kCategory, outgoing_frame_message(bytes));
    // The raw bytes are for protocol debugging (the protocol trace keeps them as well).
    TYX_LOG_DEBUG(kCategory, "[TYX_DEVICE_TX] device-tx bytes_hex=" + bytes_to_hex(bytes));
    record_protocol_trace(0, bytes);
    const bool ok = send_worker_->send_and_wait(bytes);
    if (!ok) {
        TYX_LOG_WARN(kCategory, "[TYX_DEVICE_TX] device-tx failed bytes=" + format_integer(bytes.size()));
    }
    return ok;
}

void DriverSession::record_protocol_trace(int direction, const std::vector<std::uint8_t>& bytes) {
    // Tracing is optional; without a recorder no correlation id is used up either.
    if (!options_.trace_recorder) {
        return;
    }
    std::string id;
    {
        std::lock_guard lock(trace_mutex_);
        // Direction 0 is outgoing and starts a new correlation id. Received bytes reuse the
        // current id, which ties them to the latest command sent; if they arrive before the first
        // send, they open an id of their own. The lock covers just the id and counter, and the
        // recorder is called after its release.
        if (direction == 0 || correlation_id_.empty()) {
            correlation_id_ = "TRACE" + foundation::format_zero_padded(trace_counter_, 6);
            ++trace_counter_;
        }
        id = correlation_id_;
    }
    ProtocolTraceEvent event;
    event.direction = direction;
    event.protocol = infer_protocol_name(bytes);
    event.correlation_id = std::move(id);
    event.timestamp = std::chrono::system_clock::now();
    event.bytes = bytes;
    event.software_context = options_.software_context;
    const auto result = options_.trace_recorder->record(std::move(event));
    // A failed trace write is only logged, so sending and receiving carry on.
    if (!result.ok) {
        TYX_LOG_WARN(kCategory, "protocol-trace write failed: " + result.error);
    }
}

// ---- receive path ---------------------------------------------------------------------------

namespace {

// Stored in front_frame_deadline_ns_ while no unfinished frame is being timed.
constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::min();
// Frames from this size on are moved out of the reassembly buffer instead of copied, and a
// buffer grown this large is given back once it holds little.
constexpr std::size_t kLargeFrameBytes = std::size_t{1} << 20;

// Little-endian and without a bounds check, so the caller must make sure that offset + 4 bytes
// exist. The bytes 10 02 00 00 (hex) give 0x210, or 528.
std::uint32_t load_u32_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

}  // namespace

// Time source for the frame deadlines. Its values are compared only with each other, so the epoch
// of an injected clock does not matter, but it must not run backwards.
std::chrono::nanoseconds DriverSession::now() const {
    if (options_.clock) {
        return options_.clock();
    }
    return std::chrono::steady_clock::now().time_since_epoch();
}

// Reads the stored counter and deadline and the clock, not the receive buffer, so it does not
// depend on what on_bytes_received is doing to that buffer. frame_in_progress turns false as soon
// as the deadline passes, although the frame itself is given up only when on_bytes_received runs
// next.
ReceiveProgress DriverSession::receive_progress() const {
    ReceiveProgress progress;
    progress.frames = frames_received_.load();
    const std::int64_t deadline = front_frame_deadline_ns_.load();
    progress.frame_in_progress = deadline != kNoDeadline && now().count() < deadline;
    return progress;
}

// Gives the full length of the frame at the front, including its 8 bytes of magic and length. Zero
// means that no usable header is there: fewer than 8 bytes, another magic, or a length outside 8
// to kMaxFrameLength. A result above the buffer size means that the frame is unfinished.
std::size_t DriverSession::front_frame_length() const {
    if (rx_buffer_.size() < 8 || load_u32_at(rx_buffer_, 0) != kFrameMagic) {
        return 0;
    }
    const std::uint32_t length = load_u32_at(rx_buffer_, 4);
    return length >= 8 && length <= kMaxFrameLength ? length : 0;
}

void DriverSession::on_bytes_received(const std::vector<std::uint8_t>& bytes) {
    record_protocol_trace(1, bytes);
    std::size_t at = 0;
    // The body runs at least once, so even an empty input drains the buffer and checks the
    // deadline of an unfinished frame.
    do {
        // An unfinished frame at the front takes only the bytes it still misses before the
        // buffer is cut again: a large frame then fills the buffer exactly and is moved out
        // whole, and the buffer never grows past it.
        std::size_t take = bytes.size() - at;
        if (const std::size_t length = front_frame_length(); length > rx_buffer_.size()) {
            // With a frame of 2,000,000 bytes, 1,999,000 of them held and 1,500 arriving, the
            // first round takes 1,000 and the drain moves the frame out; the second round takes
            // the other 500 into an empty buffer.
            take = std::min(take, length - rx_buffer_.size());
            // Grown as bytes arrive (a bare header reserves nothing), but never past the frame.
            if (length >= kLargeFrameBytes && rx_buffer_.size() + take > rx_buffer_.capacity()) {
                // Doubling keeps the number of reallocations low, and the cap avoids overshooting:
                // at a capacity of 2,000,000 and a length of 3,000,000 it reserves 3,000,000, not
                // 4,000,000.
                rx_buffer_.reserve(std::min(length, std::max(rx_buffer_.capacity() * 2, rx_buffer_.size() + take)));
            }
        }
        rx_buffer_.insert(rx_buffer_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + take));
        at += take;
        drain_rx_buffer();
    } while (at < bytes.size());
}

void DriverSession::drain_rx_buffer() {
    // Runs again after an overdue frame has been abandoned, because the bytes behind its magic may
    // already hold complete frames.
    do {
        const std::size_t length = front_frame_length();
        // A large frame that fills the buffer exactly leaves with the buffer's own storage, which
        // spares a second copy of that size. Nothing remains behind it, so the function can return
        // without splitting.
        if (length >= kLargeFrameBytes && length == rx_buffer_.size()) {
            std::vector<std::uint8_t> body = std::exchange(rx_buffer_, {});
            // Removes the magic and length, since decoding works on the body alone.
            body.erase(body.begin(), body.begin() + 8);
            front_frame_since_.reset();
            // Reset before handle_body, so a callback that asks for receive_progress() does not
            // see this finished frame as still in progress.
            front_frame_deadline_ns_.store(kNoDeadline);
            frames_received_.fetch_add(1);
            handle_body(std::move(body));
            return;
        }
        const std::size_t before = rx_buffer_.size();
        std::vector<std::vector<std::uint8_t>> bodies = split_frames(rx_buffer_, &rx_resync_);
        if (rx_buffer_.size() != before) {
            front_frame_since_.reset();  // the front moved: any unfinished frame there is new
        }
        report_resynchronisations();
        // Counted before decoding, so the number also includes frames that then fail to decode.
        frames_received_.fetch_add(bodies.size());
        for (auto& body : bodies) {
            handle_body(std::move(body));
        }
        release_rx_capacity();
    } while (abandon_overdue_frame());
}

// Starts the deadline when an unfinished frame is first seen at the front and drops the frame's
// magic once that deadline has passed. Further bytes of the same frame do not extend it; it starts
// afresh only when the front of the buffer changes. Returning true tells the drain loop to cut the
// buffer again.
bool DriverSession::abandon_overdue_frame() {
    const std::size_t length = front_frame_length();
    if (length == 0) {
        front_frame_since_.reset();
        front_frame_deadline_ns_.store(kNoDeadline);
        return false;
    }
    using namespace std::chrono;
    const nanoseconds at = now();
    // Time the slowest expected link needs for the whole frame: 1,000,000 bytes at 10,000 bytes
    // per second give 100 s. The lower limit of 1 prevents a division by zero when the option is
    // 0.
    const nanoseconds by_rate = duration_cast<nanoseconds>(
        duration<double>(static_cast<double>(length) / static_cast<double>(std::max<std::uint64_t>(
                                                          options_.slowest_link_bytes_per_second, 1))));
    if (!front_frame_since_) {
        front_frame_since_ = at;
        // The longer of the two waits applies, so a short frame, whose transfer time is close to
        // zero, still gets incomplete_frame_wait.
        const nanoseconds bound = std::max(by_rate, duration_cast<nanoseconds>(options_.incomplete_frame_wait));
        front_frame_deadline_ns_.store((at + bound).count());
        return false;
    }
    // Reaching the deadline exactly already counts as overdue, which agrees with the comparison in
    // receive_progress().
    if (at.count() < front_frame_deadline_ns_.load()) {
        return false;
    }
    TYX_LOG_WARN(kCategory, "device-rx abandon-incomplete-frame frame_len=" + format_integer(length) +
                                " received_bytes=" + format_integer(rx_buffer_.size()) + " waited_ms=" +
                                format_integer(duration_cast<milliseconds>(at - *front_frame_since_).count()));
    // Resynchronise on the next frame magic after this one.
    rx_buffer_.erase(rx_buffer_.begin(), rx_buffer_.begin() + 4);
    // Just the 4 magic bytes are dropped, not the announced length, because that stretch may
    // contain intact frames. They count as skipped, so the next resynchronisation report includes
    // them.
    rx_resync_.pending += 4;
    front_frame_since_.reset();
    front_frame_deadline_ns_.store(kNoDeadline);
    return true;
}

// Logs the gaps that ended in a frame and clears the list, so none is reported twice. A gap still
// open stays in pending, where the destructor finds it.
void DriverSession::report_resynchronisations() {
    for (const std::uint64_t skipped : rx_resync_.completed) {
        TYX_LOG_WARN(kCategory, "device-rx resynchronised on the next frame after skipping " + format_integer(skipped) +
                                    " bytes");
    }
    rx_resync_.completed.clear();
}

void DriverSession::release_rx_capacity() {
    // Erasing bytes does not shrink a vector's capacity, so the remainder is copied into a new
    // one. This needs a capacity above 1,048,576 and at most 262,144 bytes held, which keeps the
    // copy small and leaves a buffer that is still filling alone.
    if (rx_buffer_.capacity() > kLargeFrameBytes && rx_buffer_.size() <= kLargeFrameBytes / 4) {
        rx_buffer_ = std::vector<std::uint8_t>(rx_buffer_.begin(), rx_buffer_.end());
    }
}

void DriverSession::handle_body(std::vector<std::uint8_t>&& body) {
    // Nothing thrown here may reach the transport's receive thread: it would end the process.
    // A callback's own failure goes to on_decode_error like a bad frame. A large body is
    // taken apart by its decoding; its error report then carries what is left of it.
    std::string error;
    try {
        // Only a body of at least kLargeFrameBytes is given up to its decoding; a smaller one is
        // passed without a move, so that the error callback below can still show it.
        ProtocolFrame frame =
            body.size() >= kLargeFrameBytes ? codec_->decode_taking(std::move(body)) : codec_->decode(body);
        dispatch_frame(frame);
        return;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown exception";
    }
    if (callbacks_.on_decode_error) {
        // The error callback may throw as well; that is logged and goes no further.
        try {
            callbacks_.on_decode_error(body, error);
        } catch (...) {
            TYX_LOG_WARN(kCategory, "device-rx decode-error callback failed for: " + error);
        }
    }
}

// Shared by the replies whose only content of interest is the result code in params[0]:
// kResultSuccess means success, any other value failure. A frame without parameters carries no
// result and is not reported as an acknowledgement.
void DriverSession::handle_generic_ack(const ProtocolFrame& frame) {
    if (!callbacks_.on_ack || frame.params.empty()) {
        return;
    }
    const bool success = frame.params[0] == kResultSuccess;
    TYX_LOG_INFO(kCategory, std::string("device-rx-ack success=") + (success ? "true " : "false ") + describe_frame(frame));
    callbacks_.on_ack(static_cast<Level1FrameType>(frame.command), static_cast<Level2FrameType>(frame.subcommand),
                      success);
}

// Takes the frame as non-const because the oscilloscope path moves the payload out of it; the
// other handlers only read it. Commands without a case of their own go to on_raw_frame.
void DriverSession::dispatch_frame(ProtocolFrame& frame) {
    switch (static_cast<Level1FrameType>(frame.command)) {
        case Level1FrameType::OscPrmSetup: dispatch_osc_frame(frame); return;
        case Level1FrameType::HandshakeReply: dispatch_handshake(frame); return;
        case Level1FrameType::TyxPrmReply: dispatch_tyx_reply(frame); return;
        case Level1FrameType::PgPrmReply: dispatch_pg_reply(frame); return;
        default: break;
    }
    TYX_LOG_DEBUG(kCategory, "device-rx unhandled-frame " + describe_frame(frame));
    if (callbacks_.on_raw_frame) {
        callbacks_.on_raw_frame(static_cast<Level2FrameType>(frame.subcommand), frame);
    }
}

void DriverSession::dispatch_osc_frame(ProtocolFrame& frame) {
    const auto sub = static_cast<Level2FrameType>(frame.subcommand);
    if (sub == Level2FrameType::OscCaptureStop) {
        // Unlike handle_generic_ack, a stop response without parameters is still reported, as a
        // failure, so the callback hears of every such response.
        const bool success = !frame.params.empty() && frame.params[0] == kResultSuccess;
        TYX_LOG_INFO(kCategory, std::string("device-rx osc-capture-stop response success=") +
                                    (success ? "true " : "false ") + describe_frame(frame));
        if (callbacks_.on_ack) {
            callbacks_.on_ack(Level1FrameType::OscPrmSetup, Level2FrameType::OscCaptureStop, success);
        }
        return;
    }
    if (sub == Level2FrameType::OscCaptureParam) {
        dispatch_osc_chunk(frame);
        return;
    }
    TYX_LOG_WARN(kCategory, "device-rx unknown osc response " + describe_frame(frame));
}

void DriverSession::dispatch_osc_chunk(ProtocolFrame& frame) {
    TYX_LOG_DEBUG(kCategory, "device-rx osc-chunk " + describe_frame(frame));
    if (!callbacks_.on_osc_chunk) {
        return;
    }
    // A payload of exactly kMaxOscChunkBytes is still accepted; a larger one is dropped whole, not
    // cut.
    if (frame.payload.size() > kMaxOscChunkBytes) {
        TYX_LOG_WARN(kCategory,
                     "device-rx discard-oversized-osc-chunk data_bytes=" + format_integer(frame.payload.size()));
        return;
    }
    OscCaptureChunk chunk;
    // The order of the words is the layout of the chunk header. Words missing from a short frame
    // become 0, so a frame without parameters gets result code 0, which is warned about below and
    // still forwarded.
    chunk.result_code = word_or_zero(frame.params, 0);
    chunk.capture_id = word_or_zero(frame.params, 1);
    chunk.wave_mask = word_or_zero(frame.params, 2);
    chunk.valid_sample = word_or_zero(frame.params, 3);
    chunk.decim = word_or_zero(frame.params, 4);
    chunk.valid_byte = word_or_zero(frame.params, 5);
    chunk.frame_id = word_or_zero(frame.params, 6);
    if (chunk.result_code != kResultSuccess && chunk.result_code != kResultFailure) {
        TYX_LOG_WARN(kCategory, "device-rx osc-chunk unexpected result_code=0x" + format_integer(chunk.result_code, 16) +
                                    " (neither 0xB004 success nor 0xB005 failure), forwarded as-is " +
                                    describe_frame(frame));
    }
    // Moves the payload to avoid copying the samples. From here on frame.payload must not be
    // relied on, which is why the log lines that describe the frame come earlier.
    chunk.data = std::move(frame.payload);
    callbacks_.on_osc_chunk(std::move(chunk));
}

void DriverSession::dispatch_handshake(const ProtocolFrame& frame) {
    // The first reply opens the link; the later ones answer the idle probes every few
    // seconds and would bury the log.
    if (!handshake_seen_) {
        handshake_seen_ = true;
        TYX_LOG_INFO(kCategory, "device-rx handshake " + describe_frame(frame));
    } else {
        TYX_LOG_DEBUG(kCategory, "device-rx handshake " + describe_frame(frame));
    }
    if (!callbacks_.on_handshake) {
        return;
    }
    HandshakeData data;
    // The codec decides how many words a reply must have: 5 for the 32-bit protocol, 3 for the
    // 16-bit one. Additional words are ignored, and entries of data.words that are not copied keep
    // their initial value. A shorter reply is logged above but does not reach the callback.
    if (codec_as<Protocol32Codec>(codec_) != nullptr && frame.params.size() >= 5) {
        std::copy_n(frame.params.begin(), 5, data.words.begin());
    } else if (codec_as<Protocol16Codec>(codec_) != nullptr && frame.params.size() >= 3) {
        std::copy_n(frame.params.begin(), 3, data.words.begin());
    } else {
        return;
    }
    callbacks_.on_handshake(data);
}

void DriverSession::dispatch_tyx_reply(const ProtocolFrame& frame) {
    using L2 = Level2FrameType;
    const auto sub = static_cast<L2>(frame.subcommand);
    if (sub == L2::SampleParam) {
        const bool has_p0 = !frame.params.empty();
        const std::uint32_t p0 = has_p0 ? frame.params[0] : 0;
        SampleParamAck ack;
        ack.result_code = p0;
        // Keeps three outcomes apart where the generic acknowledgement knows two. A reply without
        // parameters has result_code 0 and kind Other; an unknown code is also Other, but its
        // value stays in result_code for the receiver.
        ack.kind = !has_p0                ? SampleParamAck::Other
                   : p0 == kResultSuccess ? SampleParamAck::Success
                   : p0 == kResultFailure ? SampleParamAck::Failure
                                          : SampleParamAck::Other;
        TYX_LOG_INFO(kCategory, "device-rx sample-param-ack kind=" + format_integer(static_cast<int>(ack.kind)) + " " +
                                    describe_frame(frame));
        if (callbacks_.on_sample_param_ack) {
            callbacks_.on_sample_param_ack(ack);
        }
        return;
    }
    // These subcommands are plain acknowledgements and end here; the remaining ones are offered to
    // the raw callback and then to the scan path.
    if (sub == L2::InitCfgParam || sub == L2::StopDataCompute || sub == L2::TrapeziumParam) {
        handle_generic_ack(frame);
        return;
    }
    TYX_LOG_DEBUG(kCategory, "device-rx tyx-frame " + describe_frame(frame));
    if (callbacks_.on_raw_frame) {
        callbacks_.on_raw_frame(sub, frame);
    }
    // Called for any remaining subcommand; those that are not scan uploads are ignored there.
    dispatch_scan_frames(frame.subcommand, frame);
}

void DriverSession::dispatch_pg_reply(const ProtocolFrame& frame) {
    using L2 = Level2FrameType;
    const auto sub = static_cast<L2>(frame.subcommand);
    // Plain acknowledgements end here. Other replies go to the raw callback first and then to the
    // image path, which accepts PgSetupParam only.
    if (sub == L2::PgFieldAdjParam || sub == L2::PgAdjustSetupParam) {
        handle_generic_ack(frame);
        return;
    }
    if (sub == L2::PgSetupParam) {
        TYX_LOG_TRACE(kCategory, "device-rx pg-payload " + describe_frame(frame) + " payload_bytes=" +
                                     format_integer(frame.payload.size()) + " payload_hex=" +
                                     bytes_to_hex(frame.payload));
    }
    TYX_LOG_DEBUG(kCategory, "device-rx pg-frame " + describe_frame(frame));
    if (callbacks_.on_raw_frame) {
        callbacks_.on_raw_frame(sub, frame);
    }
    dispatch_image_frame(frame.subcommand, frame);
}

void DriverSession::dispatch_image_frame(std::uint16_t subcommand, const ProtocolFrame& frame) {
    if (subcommand != word_of(Level2FrameType::PgSetupParam) || !callbacks_.on_image_frame) {
        return;
    }
    const auto line = parse_image_frame(frame.params, frame.payload);
    // A payload that does not parse as an image line is skipped here; the raw callback has already
    // been offered the frame.
    if (!line) {
        return;
    }
    TYX_LOG_DEBUG(kCategory, "device-rx image-frame line=" + format_integer(line->line) + " resolution=" +
                                 format_integer(line->resolution) + " pixels=" + format_integer(line->pixels.size()));
    callbacks_.on_image_frame(*line);
}

// Splits an upload into scan frames. A scan frame may straddle two uploads, so the bytes left over
// are kept and put in front of the next payload with the same subcommand: 100 bytes left and 500
// new ones are split as 600.
void DriverSession::dispatch_scan_frames(std::uint16_t subcommand, const ProtocolFrame& frame) {
    if (!is_scan_upload(subcommand)) {
        return;
    }
    if (!callbacks_.on_scan_frame) {
        return;
    }
    // The cast relies on ScanType using the same values as the upload subcommands.
    const auto scan_type = static_cast<ScanType>(subcommand);
    TyxUploadHeader header;
    for (std::size_t i = 0; i < header.words.size(); ++i) {
        header.words[i] = word_or_zero(frame.params, i);
    }
    // A fragment of one scan type cannot be continued by data of another, and joining them would
    // shift every frame boundary that follows, so the old bytes are dropped.
    if (!pending_scan_bytes_.empty() && pending_scan_subcommand_ && *pending_scan_subcommand_ != subcommand) {
        TYX_LOG_WARN(kCategory, "device-rx discard-stale-scan-fragment previous_subcmd=" +
                                    format_hex(*pending_scan_subcommand_, 4) + " current_subcmd=" +
                                    format_hex(subcommand, 4) + " pending_bytes=" +
                                    format_integer(pending_scan_bytes_.size()));
        pending_scan_bytes_.clear();
        pending_scan_subcommand_.reset();
    }

    ScanFrameSplit split;
    // With nothing pending the payload is split in place, which saves the joined copy made in the
    // other branch.
    if (pending_scan_bytes_.empty()) {
        split = split_scan_frames(frame.payload);
    } else {
        std::vector<std::uint8_t> input;
        input.reserve(pending_scan_bytes_.size() + frame.payload.size());
        input.insert(input.end(), pending_scan_bytes_.begin(), pending_scan_bytes_.end());
        input.insert(input.end(), frame.payload.begin(), frame.payload.end());
        split = split_scan_frames(input);
    }
    pending_scan_bytes_ = std::move(split.remainder);
    if (pending_scan_bytes_.empty()) {
        pending_scan_subcommand_.reset();
    } else {
        // Remembers which subcommand the fragment belongs to, for the check at the next upload.
        pending_scan_subcommand_ = subcommand;
    }
    // Bounds the memory held when the data never completes a frame. The check follows the split,
    // so frames completed by this upload are still delivered below.
    if (pending_scan_bytes_.size() > kMaxPendingScanBytes) {
        TYX_LOG_WARN(kCategory, "device-rx discard-oversized-scan-fragment subcmd=" + format_hex(subcommand, 4) +
                                    " pending_bytes=" + format_integer(pending_scan_bytes_.size()));
        pending_scan_bytes_.clear();
        // Clearing alone would keep the large allocation.
        pending_scan_bytes_.shrink_to_fit();
        pending_scan_subcommand_.reset();
    }
    TYX_LOG_DEBUG(kCategory, "device-rx scan-upload subcmd=" + format_hex(subcommand, 4) + " frame_count=" +
                                 format_integer(split.frames.size()) + " attached_bytes=" +
                                 format_integer(frame.payload.size()) + " pending_scan_bytes=" +
                                 format_integer(pending_scan_bytes_.size()));
    // Runs after the pending state has been updated, so an exception from the callback leaves that
    // state ready for the next upload. The rest of this upload's frames are then not delivered,
    // and handle_body reports the error.
    for (const auto& scan_frame : split.frames) {
        // The header comes from the current upload, also for a frame whose first bytes arrived
        // with the previous one.
        callbacks_.on_scan_frame(scan_type, header, scan_frame);
    }
}

}  // namespace tyx::driver
