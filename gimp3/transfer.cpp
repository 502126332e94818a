#include "gimp3/transfer.h"

#include <cstdint>
#include <cstring>

namespace {

template <typename T>
void put(unsigned char (&bytes)[8], T value) {
  static_assert(sizeof(T) <= sizeof bytes);
  std::memcpy(bytes, &value, sizeof value);
}

// The opaque alpha of a channel type, in the machine's byte order as babl keeps it.
bool opaque_alpha(const Babl* type, size_t channel_bytes, unsigned char (&bytes)[8]) {
  const char* name = babl_get_name(type);
  if (std::strcmp(name, "u8") == 0 && channel_bytes == 1) return put(bytes, uint8_t{0xff}), true;
  if (std::strcmp(name, "u16") == 0 && channel_bytes == 2) return put(bytes, uint16_t{0xffff}), true;
  if (std::strcmp(name, "u32") == 0 && channel_bytes == 4) return put(bytes, uint32_t{0xffffffff}), true;
  if (std::strcmp(name, "half") == 0 && channel_bytes == 2) return put(bytes, uint16_t{0x3c00}), true;  // 1.0
  if (std::strcmp(name, "float") == 0 && channel_bytes == 4) return put(bytes, 1.0f), true;
  if (std::strcmp(name, "double") == 0 && channel_bytes == 8) return put(bytes, 1.0), true;
  return false;
}

// The layer's model is the source's with alpha: "R'G'B'" and "R'G'B'A", "Y" and "YA".
bool same_channels_with_alpha(const Babl* source, const Babl* layer) {
  const char* s = babl_get_name(babl_format_get_model(source));
  const char* l = babl_get_name(babl_format_get_model(layer));
  if (babl_format_has_alpha(source)) return std::strcmp(s, l) == 0;
  const size_t n = std::strlen(s);
  return std::strncmp(s, l, n) == 0 && std::strcmp(l + n, "A") == 0;
}

void fail(GError** error, const char* message) {
  g_set_error_literal(error, GIMP_PLUG_IN_ERROR, 0, message);
}

}  // namespace

bool pixel_layout(GimpDrawable* drawable, PixelLayout& layout) {
  const Babl* format = gimp_drawable_get_format(drawable);
  if (format == nullptr || babl_format_is_palette(format)) return false;
  const int channels = babl_format_get_n_components(format);
  const int bytes = babl_format_get_bytes_per_pixel(format);
  if (channels < 1 || bytes < channels || bytes % channels != 0) return false;
  const Babl* type = babl_format_get_type(format, 0);
  for (int c = 1; c < channels; ++c)
    if (babl_format_get_type(format, c) != type) return false;
  const size_t channel_bytes = size_t(bytes / channels);
  layout = PixelLayout{};
  if (!opaque_alpha(type, channel_bytes, layout.opaque_alpha)) return false;
  layout.format = format;
  layout.pixel_bytes = size_t(bytes);
  layout.layer_pixel_bytes = layout.pixel_bytes + (babl_format_has_alpha(format) ? 0 : channel_bytes);
  layout.grey = gimp_drawable_is_gray(drawable);
  return true;
}

void read_pixels(GimpDrawable* drawable, const PixelLayout& layout, const ImageBuffer& pixels) {
  GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
  gegl_buffer_get(buffer, GEGL_RECTANGLE(0, 0, pixels.width, pixels.height), 1.0, layout.format,
                  pixels.data, gint(pixels.row_bytes), GEGL_ABYSS_NONE);
  g_object_unref(buffer);
}

GimpLayer* emit_layer(GimpImage* image, GimpDrawable* source, const char* name,
                      const PixelLayout& layout, const ImageBuffer& pixels, GError** error) {
  const int32_t W = pixels.width, H = pixels.height;
  GimpLayer* layer = gimp_layer_new(image, name, W, H, layout.grey ? GIMP_GRAYA_IMAGE : GIMP_RGBA_IMAGE,
                                    100.0, GIMP_LAYER_MODE_NORMAL);
  if (layer == nullptr) {
    fail(error, "Shardweave could not create its layer.");
    return nullptr;
  }
  // The layer takes the image's precision; the bytes are copied as they are, so its
  // channels must be the source's.
  const Babl* format = gimp_drawable_get_format(GIMP_DRAWABLE(layer));
  if (format == nullptr || size_t(babl_format_get_bytes_per_pixel(format)) != layout.layer_pixel_bytes ||
      babl_format_get_type(format, 0) != babl_format_get_type(layout.format, 0) ||
      !same_channels_with_alpha(layout.format, format)) {
    gimp_item_delete(GIMP_ITEM(layer));
    fail(error, "Shardweave's layer does not take the source layer's pixel format.");
    return nullptr;
  }

  gint x = 0, y = 0;
  gimp_drawable_get_offsets(source, &x, &y);
  auto* parent = GIMP_LAYER(gimp_item_get_parent(GIMP_ITEM(source)));
  const gint position = gimp_image_get_item_position(image, GIMP_ITEM(source));

  gimp_image_undo_group_start(image);
  // Inserted at the source's own position in its group, the layer lands right above it.
  bool ok = gimp_image_insert_layer(image, layer, parent, position);
  if (!ok) {
    gimp_item_delete(GIMP_ITEM(layer));  // belongs to no image, so nothing else would free it
    gimp_image_undo_group_end(image);
    fail(error, "Shardweave could not add its layer to the image.");
    return nullptr;
  }
  ok = gimp_layer_set_offsets(layer, x, y);
  if (ok) {
    GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(GIMP_DRAWABLE(layer));
    gegl_buffer_set(shadow, GEGL_RECTANGLE(0, 0, W, H), 0, format, pixels.data, gint(pixels.row_bytes));
    g_object_unref(shadow);  // sends the shadow's tiles to GIMP
    // Merged through the image's selection, as GIMP merges every filter's shadow.
    ok = gimp_drawable_merge_shadow(GIMP_DRAWABLE(layer), TRUE);
  }
  if (!ok) {
    // An empty layer in the image would pass for the result.
    gimp_image_remove_layer(image, layer);
    gimp_image_undo_group_end(image);
    fail(error, "Shardweave could not fill its layer; it was removed.");
    return nullptr;
  }
  gimp_drawable_update(GIMP_DRAWABLE(layer), 0, 0, W, H);
  gimp_image_undo_group_end(image);
  return layer;
}
