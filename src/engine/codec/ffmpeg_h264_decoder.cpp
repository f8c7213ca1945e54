// H.264 decoding through FFmpeg's libavcodec.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cstring>
#include <vector>

#include "engine/codec/software_codecs.hpp"

namespace kest::engine {

namespace {

// Feeds one encoded image at a time to libavcodec and hands on each picture that comes out. The
// frame and packet are allocated once in configure() and reused by each decode().
class FfmpegH264Decoder final : public VideoDecoder {
 public:
  ~FfmpegH264Decoder() override { release(); }

  bool configure(const Settings& settings) override {
    release();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return false;
    context_ = avcodec_alloc_context3(codec);
    if (!context_) return false;
    context_->thread_count = std::max(1, settings.number_of_cores);
    // Lets the input be cut at places other than picture boundaries.
    context_->flags2 |= AV_CODEC_FLAG2_CHUNKS;
    if (avcodec_open2(context_, codec, nullptr) < 0) {
      // Frees the context that failed to open, so decode() sees null and reports an uninitialized
      // decoder.
      release();
      return false;
    }
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    return frame_ && packet_;
  }

  int32_t decode(const EncodedImage& image, int64_t) override {
    if (!context_ || !callback_) return kVideoCodecUninitialized;
    auto bytes = image.bytes();
    // FFmpeg reads a little past the end of its input.
    padded_.assign(bytes.begin(), bytes.end());
    // The extra bytes are zeroed and left out of the packet's size: for 1000 bytes of input, size
    // is 1000 and the padding follows. The packet has no counted buffer of its own, so FFmpeg
    // copies what it keeps and padded_ can be refilled on the next call.
    padded_.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet_->data = padded_.data();
    packet_->size = static_cast<int>(bytes.size());
    if (avcodec_send_packet(context_, packet_) < 0) return kVideoCodecError;
    while (avcodec_receive_frame(context_, frame_) == 0) {
      // Both formats have the same 8-bit 4:2:0 plane layout, so one copy routine serves them.
      if (frame_->format != AV_PIX_FMT_YUV420P && frame_->format != AV_PIX_FMT_YUVJ420P) {
        av_frame_unref(frame_);
        return kVideoCodecError;
      }
      VideoFrame out;
      // The planes belong to the decoder, so they are copied out before the frame is unreferenced
      // and the callback runs.
      out.buffer = I420Buffer::copy(frame_->data[0], frame_->linesize[0], frame_->data[1], frame_->linesize[1],
                                    frame_->data[2], frame_->linesize[2], frame_->width, frame_->height);
      out.rtp_timestamp = image.rtp_timestamp;
      out.timestamp_us = time_micros();
      out.presentation_timestamp_us = image.presentation_timestamp_us;
      av_frame_unref(frame_);
      callback_->on_decoded(out);
    }
    return kVideoCodecOk;
  }

  int32_t register_decode_complete_callback(DecodedImageCallback* callback) override {
    callback_ = callback;
    return kVideoCodecOk;
  }

  int32_t release() override {
    // FFmpeg's free functions also set the pointers to null, which makes a repeated release()
    // harmless.
    if (context_) avcodec_free_context(&context_);
    if (frame_) av_frame_free(&frame_);
    if (packet_) av_packet_free(&packet_);
    return kVideoCodecOk;
  }

  std::string implementation_name() const override { return "FFmpeg"; }

 private:
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::vector<uint8_t> padded_;
  DecodedImageCallback* callback_ = nullptr;
};

}  // namespace

std::unique_ptr<VideoDecoder> create_h264_decoder() {
  // libavcodec can be built without an H.264 decoder, and the caller then gets null here rather
  // than a decoder whose configure() fails.
  if (!avcodec_find_decoder(AV_CODEC_ID_H264)) return nullptr;
  return std::make_unique<FfmpegH264Decoder>();
}

}  // namespace kest::engine
