// The backdrop photo: JPEG decoding to 8-bit pixels, and resampling onto a
// canvas with a separable tent filter (bilinear when enlarging, an average of
// every covered source pixel when reducing).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/art/raster.h"

namespace art {

// A decoded picture: W x H pixels, row-major, R, G, B, A bytes per pixel with
// no gap between rows. Only R, G and B are read.
struct Photo {
  int W = 0;
  int H = 0;
  std::vector<uint8_t> pix;
};

// The JPEG decoder's complaint about a damaged or unsupported file.
struct PhotoError {
  std::string message;
  std::string_view text() const { return message; }
};

// Decodes a JPEG (baseline or progressive, grey or colour) into RGBA pixels
// with an opaque alpha.
std::expected<Photo, PhotoError> DecodePhoto(std::span<const uint8_t> jpeg);

// One contribution to a resampled pixel: source row or column i, normalised
// weight w.
struct tap {
  int i = 0;
  float w = 0;
};

// The tent-filter taps of n destination pixels along one axis over m source
// pixels: destination pixel i has its centre at source coordinate
// (i + 0.5)*s + o - 0.5 (source pixel j centred at j); the filter radius is
// max(1, s) source pixels; indices beyond the edges repeat the edge pixels.
std::vector<std::vector<tap>> taps(int n, int m, double o, double s);

}  // namespace art
