/*
 * Decodes a JPEG into 8-bit RGBA and resamples it to fill a canvas. Cover works out how canvas
 * pixels map onto the photo, has taps turn that mapping into weight lists for columns and rows,
 * then filters in two passes: across into a float buffer, then down into the canvas. The second
 * pass reads what the first wrote, so their order is fixed. Cover ignores the photo's alpha.
 */
#include "launcher/art/photo.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include "launcher/art/raster_internal.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>

namespace art {

std::expected<Photo, PhotoError> DecodePhoto(std::span<const uint8_t> jpeg) {
  // The decoder takes an int length; anything longer is no photo of ours.
  if (jpeg.size() > size_t(INT_MAX)) return std::unexpected(PhotoError{"jpeg: file too large"});
  int w = 0, h = 0, comp = 0;
  // The deleter hands the buffer back to stb on every return path, including the early one for a
  // failed decode.
  const std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(jpeg.data(), int(jpeg.size()), &w, &h, &comp, 4), stbi_image_free);
  if (!pixels) {
    const char* why = stbi_failure_reason();
    return std::unexpected(PhotoError{std::string("jpeg: ") + (why ? why : "cannot decode")});
  }
  Photo p;
  p.W = w;
  p.H = h;
  p.pix.assign(pixels.get(), pixels.get() + size_t(w) * size_t(h) * 4);
  return p;
}

// Triangle-filter weights for n outputs over m source pixels, at s source pixels per output from
// offset o. With n = 2, m = 4, o = 0, s = 2, output 0 has centre 0.5 and weights 0.125, 0.375,
// 0.375, 0.125 for pixels -1 to 2.
std::vector<std::vector<tap>> taps(int n, int m, double o, double s) {
  // A radius of at least 1 keeps enlargements interpolating between neighbouring pixels.
  const double r = std::max(1.0, s);
  std::vector<std::vector<tap>> out(size_t(std::max(0, n)));
  for (int i = 0; i < n; ++i) {
    const double c = (i + 0.5) * s + o - 0.5;
    auto& list = out[size_t(i)];
    float sum = 0;
    const auto j0 = int64_t(std::floor(c - r)), j1 = int64_t(std::ceil(c + r));
    for (int64_t j = j0; j <= j1; ++j) {
      const float w = float(1 - std::fabs(double(j) - c) / r);
      if (!(w > 0)) continue;
      // Positions outside the photo repeat its edge pixel, so one index may occur in several taps.
      list.push_back({int(std::clamp<int64_t>(j, 0, m - 1)), w});
      sum += w;
    }
    // Weights then sum to 1, so flat areas keep their brightness.
    for (tap& t : list) t.w = t.w / sum;
  }
  return out;
}

void Canvas::Cover(const Photo& photo, double ax, double ay, double z) {
  const double pw = photo.W, ph = photo.H;
  // The larger ratio makes the photo cover both axes. A 200x100 photo on a 100x100 canvas gets
  // scale 1, and ax = 0.5 with z = 1 gives ox = 50, the middle.
  const double scale = std::max(double(W) / pw, double(H) / ph);
  const double s = 1 / (z * scale);
  const double ox = ((0.5 * W - (0.5 * W) / z) - ax * (W - pw * scale)) / scale;
  const double oy = ((0.5 * H - (0.5 * H) / z) - ay * (H - ph * scale)) / scale;
  const auto cols = taps(W, photo.W, ox, s);
  const auto rows = taps(H, photo.H, oy, s);
  int r0 = INT_MAX, r1 = INT_MIN;
  for (const auto& list : rows) {
    for (const tap& t : list) {
      r0 = std::min(r0, t.i);
      r1 = std::max(r1, t.i);
    }
  }
  // A canvas without rows leaves r1 below r0, which would make the buffer size meaningless.
  if (r1 < r0) return;
  // Horizontal pass over the source rows the vertical taps need.
  const size_t bw = size_t(W) * 3;
  std::vector<float> buf(size_t(r1 - r0 + 1) * bw);
  forBands(r1 - r0 + 1, buf.size(), [&](int first, int last) {
    for (int y = r0 + first; y < r0 + last; ++y) {
      const uint8_t* src = &photo.pix[size_t(y) * size_t(photo.W) * 4];
      float* dst = &buf[size_t(y - r0) * bw];
      for (int x = 0; x < W; ++x) {
        // The three channels side by side, each summed in tap order.
        float r = 0, g = 0, b = 0;
        for (const tap& t : cols[size_t(x)]) {
          const uint8_t* p = &src[size_t(t.i) * 4];
          r = float(p[0]) * t.w + r;
          g = float(p[1]) * t.w + g;
          b = float(p[2]) * t.w + b;
        }
        float* d = &dst[size_t(x) * 3];
        d[0] = r / 255;
        d[1] = g / 255;
        d[2] = b / 255;
      }
    }
  });
  // Vertical pass into the canvas: every pixel is overwritten and opaque.
  forBands(H, 4 * size_t(W) * size_t(H), [&](int first, int last) {
    for (int y = first; y < last; ++y) {
      const auto& rowTaps = rows[size_t(y)];
      float* out = &Pix[4 * size_t(y) * size_t(W)];
      for (int x = 0; x < W; ++x) {
        float r = 0, g = 0, b = 0;
        for (const tap& t : rowTaps) {
          // buf starts at source row r0, so tap indices are shifted by it.
          const float* v = &buf[size_t(t.i - r0) * bw + size_t(x) * 3];
          r = v[0] * t.w + r;
          g = v[1] * t.w + g;
          b = v[2] * t.w + b;
        }
        float* d = &out[4 * size_t(x)];
        d[0] = r;
        d[1] = g;
        d[2] = b;
        d[3] = 1;
      }
    }
  });
}

}  // namespace art
