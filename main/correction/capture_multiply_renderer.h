// Draws one captured frame of an edge band, multiplied per pixel by the correction gain of the
// screen position it shows. The gain is an RGBA16 texture of one texel a grid cell spanning the
// whole screen, sampled bilinearly and clamped to its edge texels; the frame is read through a
// texture over its own memory, never copied. Callers serialise all use (capture multiply's
// render lock).
#pragma once

#include "platform/gpu/gpu.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace corvex {

class CaptureMultiplyRenderer {
  public:
    // The fragment's constant data: the band's pixel origin on the screen (top left) and the
    // screen's size in pixels.
    struct Place {
        float originX = 0, originY = 0;
        float screenWidth = 0, screenHeight = 0;
    };
    static_assert(sizeof(Place) == 16);

    static constexpr const char *fragmentName = "captureMultiply";

    // None when the device gives no queue, the source does not compile or the pipeline cannot
    // be made. `deep`: the band layers are 10-bit.
    static std::unique_ptr<CaptureMultiplyRenderer> create(mw_gpu_device *device, bool deep);
    ~CaptureMultiplyRenderer();
    CaptureMultiplyRenderer(const CaptureMultiplyRenderer &) = delete;
    CaptureMultiplyRenderer &operator=(const CaptureMultiplyRenderer &) = delete;

    mw_gpu_device *device() const { return device_; }
    mw_gpu_format outputFormat() const { return outputFormat_; }
    mw_gpu_queue *queue() const { return queue_; }

    // Writes the gain texture from a field (made anew when the grid size changes or a pass still
    // reads the old one). False
    // for an empty grid, a red array that does not hold width × height values, or no texture;
    // the old texture then stays as it was.
    bool uploadGain(std::span<const double> red, std::span<const double> blue, int width,
                    int height);
    // The same from texels already made (red, green, blue, alpha a texel).
    bool uploadTexels(std::span<const std::uint16_t> rgba, int width, int height);
    mw_gpu_texture *gain() const { return gain_; }
    std::pair<int, int> gainSize() const { return gainSize_; }

    // A texture over a frame's memory, without a copy; `keep` holds the memory until the
    // texture's last reference goes (a committed command buffer holds one). One reference to
    // release; none for a bad size or pitch.
    mw_gpu_texture *sourceTexture(void *bytes, std::size_t bytesPerRow, int width, int height,
                                  mw_gpu_format format, std::shared_ptr<const void> keep) const;

    // One pass over the whole target: each pixel the frame's pixel at the same place (the last
    // row and column hold when the frame is smaller) times the gain at that pixel's centre on
    // the screen, opaque. False without a gain texture or when the pass cannot be encoded.
    bool encode(mw_gpu_texture *source, mw_gpu_texture *target, mw_gpu_command_buffer *commands,
                double originX, double originY, double screenWidth, double screenHeight) const;

  private:
    CaptureMultiplyRenderer() = default;

    mw_gpu_device *device_ = nullptr;
    mw_gpu_format outputFormat_ = MW_GPU_BGRA8_UNORM;
    mw_gpu_queue *queue_ = nullptr;
    mw_gpu_library *library_ = nullptr;
    mw_gpu_pipeline *pipeline_ = nullptr;
    mw_gpu_texture *gain_ = nullptr;
    std::pair<int, int> gainSize_{0, 0};
    std::shared_ptr<std::atomic<int>> gainUses_; // passes encoded over `gain_` not yet done
};

} // namespace corvex
