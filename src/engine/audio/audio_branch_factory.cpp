/*
 * Builds the Opus send and receive paths of peer connections from GStreamer elements and the
 * engine's audio streams. When sending, a stream's encoded packets go into an appsrc, directly or
 * by way of a frame transformer, and a probe behind the payloader can add the audio level to the
 * RTP packet. When receiving, an appsink's depayloaded packets reach the track's receive stream,
 * again directly or through a transformer. Callbacks may come from other threads, so each path
 * keeps its state in a shared object with its own mutex, apart from the branch that owns the bin.
 */
#include "engine/audio/audio_branch_factory.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/audio/audio.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <algorithm>
#include <atomic>
#include <random>

#include "engine/gst_glue.hpp"
#include "engine/logging.hpp"
#include "engine/rtp_caps.hpp"

namespace kest::engine {
namespace {

constexpr const char* kAudioBranchFactoryFile = "audio_branch_factory.cpp";
// Advertised in codecs(), used for sending when the codec names no type, and put on received
// frames shown to a transformer.
constexpr int kOpusPayloadType = 111;

// One Opus payload on its way through a transformer. The level travels beside the bytes, so it is
// still there after set_data has replaced them; received frames keep the default level.
class TransformableAudioFrame final : public TransformableFrameInterface {
 public:
  TransformableAudioFrame(std::vector<uint8_t> data, uint32_t ssrc, uint8_t payload_type, uint32_t timestamp,
                          Direction direction, AudioLevel level = {})
      : data_(std::move(data)),
        ssrc_(ssrc),
        payload_type_(payload_type),
        timestamp_(timestamp),
        direction_(direction),
        level_(level) {}

  std::span<const uint8_t> get_data() const override { return data_; }
  void set_data(std::span<const uint8_t> data) override { data_.assign(data.begin(), data.end()); }
  uint8_t get_payload_type() const override { return payload_type_; }
  uint32_t get_ssrc() const override { return ssrc_; }
  uint32_t get_timestamp() const override { return timestamp_; }
  Direction get_direction() const override { return direction_; }
  std::string get_mime_type() const override { return "audio/opus"; }
  AudioLevel level() const { return level_; }

 private:
  std::vector<uint8_t> data_;
  uint32_t ssrc_;
  uint8_t payload_type_;
  uint32_t timestamp_;
  Direction direction_;
  AudioLevel level_;
};

// Sender state shared with the sound-delivering thread and the transformer.
class OpusSender final : public TransformedFrameCallback, public std::enable_shared_from_this<OpusSender> {
 public:
  // Takes its own reference to the appsrc, because a transformer may hold this sender, and push
  // through it, after the branch has released the bin.
  OpusSender(GstElement* appsrc, uint32_t ssrc, uint8_t payload_type)
      : appsrc_(GST_ELEMENT(gst_object_ref(appsrc))), ssrc_(ssrc), payload_type_(payload_type) {}
  ~OpusSender() override { gst_object_unref(appsrc_); }

  void on_packet(const OpusPacket& packet) {
    std::shared_ptr<FrameTransformerInterface> transformer;
    {
      std::lock_guard lock(mutex_);
      // An inactive encoding drops the packet here, before any transformer sees it; the send
      // stream itself is not stopped.
      if (!encoding_.active) return;
      // Copied under the lock and called outside it, so a slow transformer does not block the
      // setters, and one replaced meanwhile stays alive until its call returns.
      transformer = transformer_;
    }
    if (transformer)
      transformer->transform(std::make_unique<TransformableAudioFrame>(packet.payload, ssrc_, payload_type_,
                                                                       packet.timestamp,
                                                                       TransformableFrameInterface::Direction::Sender,
                                                                       packet.level));
    else
      push(packet.payload, packet.level);
  }
  void on_transformed_frame(std::unique_ptr<TransformableFrameInterface> frame) override {
    // A transformer may hand back a frame of another class. It is still sent, but with no level,
    // so the probe adds no extension to it. The frame's timestamp, SSRC and payload type are not
    // read back.
    auto* ours = dynamic_cast<TransformableAudioFrame*>(frame.get());
    push(frame->get_data(), ours ? std::optional(ours->level()) : std::nullopt);
  }

  void set_transformer(std::shared_ptr<FrameTransformerInterface> transformer) {
    // Registered before it is stored, so the first frame it gets already has a way back.
    // shared_from_this needs a shared_ptr to own the sender already, so this cannot run from the
    // constructor.
    if (transformer) transformer->register_transformed_frame_sink_callback(shared_from_this(), ssrc_);
    std::lock_guard lock(mutex_);
    transformer_ = std::move(transformer);
  }
  void set_encoding(const RtpEncodingParameters& encoding) {
    std::lock_guard lock(mutex_);
    encoding_ = encoding;
  }
  RtpEncodingParameters encoding() const {
    std::lock_guard lock(mutex_);
    return encoding_;
  }
  uint32_t ssrc() const { return ssrc_; }
  uint8_t payload_type() const { return payload_type_; }

 private:
  // The level goes with the buffer to the payloader's audio-level extension.
  void push(std::span<const uint8_t> bytes, std::optional<AudioLevel> level) {
    // The bytes are copied because the span belongs to the caller. The appsrc takes ownership of
    // the buffer when it is pushed, so it is not released here, and the level must be attached
    // before that.
    GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
    if (level) gst_buffer_add_audio_level_meta(buffer, level->dbov, level->voice);
    gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
  }

  GstElement* appsrc_;
  uint32_t ssrc_;
  uint8_t payload_type_;
  // Guards encoding_ and transformer_; the other members are set once by the constructor.
  mutable std::mutex mutex_;
  RtpEncodingParameters encoding_;
  std::shared_ptr<FrameTransformerInterface> transformer_;
};

// Owns the bin and the current send stream, and shares the sender with the stream's callback and
// the transformer. The sender lasts as long as the branch, while the stream is replaced with each
// track.
class OpusSendBranch final : public SendBranch {
 public:
  explicit OpusSendBranch(const RtpCodecCapability& codec) : codec_(codec) {
    GstElement* payloader = gst_element_factory_make("rtpopuspay", nullptr);
    // Chosen once and given to both the payloader and the sender, so frames shown to a transformer
    // carry the SSRC the payloader was given.
    const uint32_t ssrc = std::random_device{}();
    const int pt = codec.preferred_payload_type.value_or(kOpusPayloadType);
    g_object_set(payloader, "pt", pt, "ssrc", ssrc, "auto-header-extension", FALSE, nullptr);
    // Written after the payloader: its own audio-level writer (which it
    // would also make by itself from the caps) puts the extension's
    // attributes in its caps, which then match no section's.
    GstPad* packets = gst_element_get_static_pad(payloader, "src");
    // The probe owns a heap copy of the shared pointer, deleted when the probe goes, so the id
    // stays readable even if the payloader outlives this branch.
    gst_pad_add_probe(packets, GST_PAD_PROBE_TYPE_BUFFER, write_audio_level,
                      new std::shared_ptr<std::atomic<int>>(audio_level_id_),
                      [](gpointer id) { delete static_cast<std::shared_ptr<std::atomic<int>>*>(id); });
    gst_object_unref(packets);
    auto [bin, appsrc] =
        gst::make_send_bin("audio/x-opus,channel-mapping-family=0,channels=2,rate=48000", 50, payloader);
    bin_ = bin;
    sender_ = std::make_shared<OpusSender>(appsrc, ssrc, static_cast<uint8_t>(pt));
  }

  ~OpusSendBranch() override {
    // Ends the stream, and with it the source of packets, before the bin is released.
    set_track(nullptr);
    gst_object_unref(bin_);
  }

  GstElement* element() override { return bin_; }
  const RtpCodecCapability& codec() const override { return codec_; }

  // Returns false only for a track that is not audio, and then leaves the current stream running.
  // Null stops sending. If the stream cannot be made, the reason is logged and the result is still
  // true, with nothing being sent.
  bool set_track(std::shared_ptr<MediaStreamTrack> track) override {
    auto audio = std::dynamic_pointer_cast<AudioTrack>(track);
    if (track && !audio) return false;
    std::lock_guard lock(mutex_);
    stream_.reset();
    if (!audio) return true;
    // Starts from the stored encoding, so a bitrate set while there was no track still applies.
    auto stream = AudioSendStream::create(audio, 2, bitrate(sender_->encoding()),
                                          [sender = std::weak_ptr<OpusSender>(sender_)](const OpusPacket& packet) {
                                            // The stream holds the sender weakly: a packet that
                                            // comes after the sender is gone is dropped.
                                            if (auto alive = sender.lock()) alive->on_packet(packet);
                                          });
    if (!stream) {
      logging::log(LoggingSeverity::Error, kAudioBranchFactoryFile, "Audio cannot be sent: {}", stream.error());
      return true;
    }
    stream_ = std::move(*stream);
    return true;
  }

  RtcErrorOr<void> set_encoding(const RtpEncodingParameters& encoding) override {
    // Checked before anything is stored, so a refused encoding leaves the previous one in force.
    if (encoding.max_bitrate_bps && *encoding.max_bitrate_bps <= 0)
      return rtc_error(RtcErrorType::InvalidRange, "max_bitrate_bps must be positive");
    // Stored before the lock is taken. A set_track running at the same time either reads the new
    // bitrate or finishes first, and its stream is then corrected below.
    sender_->set_encoding(encoding);
    std::lock_guard lock(mutex_);
    if (stream_) stream_->set_bitrate(bitrate(encoding));
    return {};
  }
  RtpEncodingParameters encoding() const override {
    auto encoding = sender_->encoding();
    // The stored encoding holds whatever the caller passed, so the SSRC really in use is filled in
    // on the way out.
    encoding.ssrc = sender_->ssrc();
    return encoding;
  }
  void set_frame_transformer(std::shared_ptr<FrameTransformerInterface> transformer) override {
    sender_->set_transformer(std::move(transformer));
  }
  uint32_t ssrc() const override { return sender_->ssrc(); }
  void set_header_extension_id(std::string_view uri, int id) override {
    if (uri != kAudioLevelUri) return;
    // Atomic because the probe reads it while packets flow. The range is checked there, not here,
    // so an id outside 1 to 14 simply turns the level off.
    audio_level_id_->store(id);
  }

 private:
  static int bitrate(const RtpEncodingParameters& encoding) {
    return encoding.max_bitrate_bps ? *encoding.max_bitrate_bps : AudioBranchFactory::kDefaultBitrateBps;
  }

  // One-byte header extension (RFC 6464): the level, and the voice bit
  // on top, from the level the sender put on the buffer.
  static GstPadProbeReturn write_audio_level(GstPad*, GstPadProbeInfo* info, gpointer data) {
    const int id = (*static_cast<std::shared_ptr<std::atomic<int>>*>(data))->load();
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstAudioLevelMeta* meta = buffer ? gst_buffer_get_audio_level_meta(buffer) : nullptr;
    // One-byte header extensions can only carry ids 1 to 14. Other ids, and buffers without a
    // level, pass unchanged.
    if (id < 1 || id > 14 || !meta) return GST_PAD_PROBE_OK;
    // Level 30 with voice gives 0x1E | 0x80 = 0x9E. Computed before the buffer is made writable,
    // since that may replace the buffer `meta` belongs to.
    const guint8 byte = static_cast<guint8>((meta->level & 0x7f) | (meta->voice_activity ? 0x80 : 0));
    buffer = gst_buffer_make_writable(buffer);
    // gst_buffer_make_writable gives up the old reference and may return a copy, so the probe must
    // pass on the new pointer.
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    // If mapping fails, the packet still goes out, without the level.
    if (gst_rtp_buffer_map(buffer, GST_MAP_READWRITE, &rtp)) {
      gst_rtp_buffer_add_extension_onebyte_header(&rtp, static_cast<guint8>(id), &byte, 1);
      gst_rtp_buffer_unmap(&rtp);
    }
    return GST_PAD_PROBE_OK;
  }

  RtpCodecCapability codec_;
  GstElement* bin_;
  std::shared_ptr<OpusSender> sender_;
  // Guards stream_, which set_track replaces and set_encoding adjusts.
  std::mutex mutex_;
  std::unique_ptr<AudioSendStream> stream_;
  // Shared with the payloader's probe; 0 writes no level.
  std::shared_ptr<std::atomic<int>> audio_level_id_ = std::make_shared<std::atomic<int>>(kAudioLevelExtensionId);
};

// Receiver state shared with the streaming thread and the transformer.
class OpusReceiver final : public TransformedFrameCallback {
 public:
  explicit OpusReceiver(std::shared_ptr<AudioReceiveStream> stream) : stream_(std::move(stream)) {}

  // The transformer is copied under the lock and called outside it, as in the sender. The RTP
  // header is gone by now, so a frame gets SSRC 0 and the fixed payload type.
  void on_payload(std::vector<uint8_t> payload, uint32_t timestamp) {
    std::shared_ptr<FrameTransformerInterface> transformer;
    {
      std::lock_guard lock(mutex_);
      transformer = transformer_;
    }
    if (transformer)
      transformer->transform(std::make_unique<TransformableAudioFrame>(
          std::move(payload), 0, kOpusPayloadType, timestamp, TransformableFrameInterface::Direction::Receiver));
    else
      stream_->on_packet(payload);
  }
  void on_transformed_frame(std::unique_ptr<TransformableFrameInterface> frame) override {
    stream_->on_packet(frame->get_data());
  }
  // The caller passes the owning pointer as `self`, since the transformer needs shared ownership
  // and this class cannot produce it by itself.
  void set_transformer(std::shared_ptr<FrameTransformerInterface> transformer, std::shared_ptr<OpusReceiver> self) {
    if (transformer) transformer->register_transformed_frame_callback(std::move(self));
    std::lock_guard lock(mutex_);
    transformer_ = std::move(transformer);
  }

 private:
  std::shared_ptr<AudioReceiveStream> stream_;
  std::mutex mutex_;
  std::shared_ptr<FrameTransformerInterface> transformer_;
};

class OpusReceiveBranch final : public ReceiveBranch {
 public:
  explicit OpusReceiveBranch(std::shared_ptr<AudioReceiveStream> stream)
      : receiver_(std::make_shared<OpusReceiver>(std::move(stream))) {
    auto [bin, appsink] = gst::make_receive_bin(gst_element_factory_make("rtpopusdepay", nullptr), nullptr);
    bin_ = bin;
    gst::on_new_sample(appsink, receiver_, [](OpusReceiver& receiver, GstSample* sample) {
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      GstMapInfo map;
      if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
      // Copied because the mapping ends at once, while a transformer may keep the payload longer.
      std::vector<uint8_t> payload(map.data, map.data + map.size);
      gst_buffer_unmap(buffer, &map);
      // 48 kHz clock from the buffer's running time.
      const auto timestamp =
          GST_BUFFER_PTS_IS_VALID(buffer)
              ? static_cast<uint32_t>(gst_util_uint64_scale(GST_BUFFER_PTS(buffer), 48000, GST_SECOND))
              : 0u;
      // A buffer at 20 ms gives 960. The 32-bit value wraps after about 24.8 hours, and a buffer
      // without a time gives 0. Only a transformer sees it; the stream gets just the bytes.
      receiver.on_payload(std::move(payload), timestamp);
    });
  }

  ~OpusReceiveBranch() override { gst_object_unref(bin_); }

  GstElement* element() override { return bin_; }
  void set_frame_transformer(std::shared_ptr<FrameTransformerInterface> transformer) override {
    receiver_->set_transformer(std::move(transformer), receiver_);
  }

 private:
  GstElement* bin_;
  std::shared_ptr<OpusReceiver> receiver_;
};

// Shared by all factories in the process; atomic, so tracks made on different threads get
// different ids.
std::atomic<int> next_remote_source_id{1};

}  // namespace

// The transport is built from mixer_, as the parameter has already been moved from; this relies on
// mixer_ being declared before transport_. The device gets only a raw pointer.
AudioBranchFactory::AudioBranchFactory(std::shared_ptr<AudioDeviceModule> device, std::shared_ptr<AudioMixer> mixer)
    : device_(std::move(device)), mixer_(std::move(mixer)), transport_(std::make_shared<MixerAudioTransport>(mixer_)) {
  if (device_) device_->register_audio_callback(transport_.get());
}

AudioBranchFactory::~AudioBranchFactory() {
  // The device is shared and may outlive the factory, so its raw pointer is cleared before the
  // factory lets go of the transport.
  if (device_) device_->register_audio_callback(nullptr);
}

// The two channels match the send bin's caps and the channel count given to both kinds of stream,
// so they must change together.
std::vector<RtpCodecCapability> AudioBranchFactory::codecs() const {
  RtpCodecCapability opus;
  opus.name = "opus";
  opus.kind = MediaType::Audio;
  opus.clock_rate = kOpusSampleRate;
  opus.num_channels = 2;
  opus.preferred_payload_type = kOpusPayloadType;
  opus.parameters = {{"minptime", "10"}, {"useinbandfec", "1"}};
  return {opus};
}

std::unique_ptr<SendBranch> AudioBranchFactory::create_send_branch(const RtpCodecCapability& codec) {
  // Compared in lower case, so "OPUS" and "opus" both match; the log keeps the caller's spelling.
  std::string name = codec.name;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  if (name != "opus") {
    logging::log(LoggingSeverity::Error, kAudioBranchFactoryFile, "Audio cannot be sent as {}: only Opus is",
                 codec.name);
    return nullptr;
  }
  return std::make_unique<OpusSendBranch>(codec);
}

std::shared_ptr<MediaStreamTrack> AudioBranchFactory::create_remote_track(std::string id) {
  // The stream becomes the track's source, which is where create_receive_branch later finds it.
  auto stream = AudioReceiveStream::create(next_remote_source_id++, 2, mixer_);
  if (!stream) {
    logging::log(LoggingSeverity::Error, kAudioBranchFactoryFile, "Audio cannot be received: {}", stream.error());
    return nullptr;
  }
  return std::make_shared<AudioTrack>(std::move(id), std::move(*stream));
}

std::unique_ptr<ReceiveBranch> AudioBranchFactory::create_receive_branch(const std::string& encoding_name,
                                                                         std::shared_ptr<MediaStreamTrack> track) {
  std::string name = encoding_name;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
  auto audio = std::dynamic_pointer_cast<AudioTrack>(track);
  // Only a track whose source is a receive stream will do, such as one from create_remote_track.
  // For other tracks, null included, or another encoding, the result is null and nothing is
  // logged.
  auto stream = audio ? std::dynamic_pointer_cast<AudioReceiveStream>(audio->source()) : nullptr;
  if (name != "OPUS" || !stream) return nullptr;
  return std::make_unique<OpusReceiveBranch>(std::move(stream));
}

// Each call makes a new source on the same transport the constructor registered with the device.
std::shared_ptr<MicrophoneSource> AudioBranchFactory::create_microphone_source(const AudioOptions& options) {
  return std::make_shared<MicrophoneSource>(transport_, options);
}

}  // namespace kest::engine
