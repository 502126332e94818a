// The libgimp double: drawables in memory, pixel regions cut into small tiles whose
// rows carry padding, so portions of several sizes and stray writes both show.
#include "tests/gimp2/fakes/fake_gimp.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>

#include "engine/available_memory.h"

namespace fake {

// Plays the host for the plug-in under test, with all its state in one Host that lives until
// reset(). The faked calls, apart from the two tile-size getters, open with a Call, which logs the
// name, decides on failure and keeps host_depth above zero until the call returns. Pixels go out
// as copies by two routes: a region walk, where register exposes the first portion and process
// writes it back and exposes the next, and tiles, filled on the first ref and stored on the last
// unref. Both surround the copies with marker bytes and store only what was declared dirty.
int host_depth = 0;

namespace {

// Built on first use, so it does not depend on the order in which static objects start. reset()
// assigns into this same object, so a reference to it stays valid.
Host& state() {
  static Host h;
  return h;
}

constexpr int ROW_PADDING = 5;

// Entered at the top of every faked call: records it and says whether it fails.
class Call {
public:
  // The name is logged before the count below is taken, so the first call of a name counts as 1.
  explicit Call(const char* name) {
    ++host_depth;
    Host& h = state();
    h.calls.emplace_back(name);
    auto f = h.failing.find(name);
    if (f != h.failing.end()) {
      const int made = int(std::count(h.calls.begin(), h.calls.end(), name));
      // A planned 0 fails each call of that name, any other number just the call with that count:
      // with 2, the first and third go through. The faked function must look at fails itself;
      // those that return nothing ignore it.
      fails = f->second == 0 || f->second == made;
    }
  }
  // Lowers the depth on every way out, early returns included. A copy would lower it twice for one
  // raise, hence the deleted copy operations.
  ~Call() { --host_depth; }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  bool fails = false;
};

// A deleted drawable keeps its entry in the map but reads as missing here. The tile functions look
// it up with at() instead, so an open handle still reaches its bytes.
Drawable* find(gint32 id) {
  auto d = state().drawables.find(id);
  return d == state().drawables.end() || d->second.deleted ? nullptr : &d->second;
}

}  // namespace
// Bytes are made on first use, as zeros, so a huge drawable costs no memory until something
// touches its pixels. An empty vector is the sign for not made yet.
std::vector<guchar>& materialise(Drawable& d, std::vector<guchar>& bytes) {
  if (bytes.empty()) bytes.assign(size_t(d.width) * size_t(d.height) * d.bpp, 0);
  return bytes;
}
namespace {

// One pixel-region iteration: the current portion's copy with padded rows.
struct Iteration {
  GimpPixelRgn* region;
  Drawable* drawable;
  int32_t x0, y0, x1, y1;  // the region, end exclusive
  // Lies on the tile grid, so in the first row or column it can come before y0 or x0; expose()
  // clips it.
  int32_t tx, ty;          // the current portion's origin
  std::vector<guchar> buffer;
};
// One walk at a time. The region it points to belongs to the caller and must outlive the walk.
std::unique_ptr<Iteration> iteration;

std::vector<guchar>& region_bytes(Iteration& it) {
  return materialise(*it.drawable, it.region->shadow ? it.drawable->shadow : it.drawable->pixels);
}

// Exposes the portion at (tx, ty): tiles are aligned to the drawable's origin, as GIMP's are.
void expose(Iteration& it) {
  Host& h = state();
  GimpPixelRgn& r = *it.region;
  // Clips the tile to the region. With tiles 16 wide and a region from 10 to 40, the portions
  // start at 10, 16 and 32 and are 6, 16 and 8 wide.
  const int32_t x = std::max(it.tx, it.x0), y = std::max(it.ty, it.y0);
  const int32_t w = std::min(it.tx + h.tile_width, it.x1) - x;
  const int32_t hh = std::min(it.ty + h.tile_height, it.y1) - y;
  const int bpp = int(it.drawable->bpp);
  // The caller's region now describes the portion only, which is why the iteration keeps the whole
  // region's bounds for itself.
  r.x = x, r.y = y, r.w = w, r.h = hh, r.bpp = bpp;
  // Counts a full tile even for a clipped portion: 6 pixels of 3 bytes in a 16-wide tile use 18
  // bytes of a 53-byte row, and the other 35 hold the marker.
  r.rowstride = h.tile_width * bpp + ROW_PADDING;
  it.buffer.assign(size_t(r.rowstride) * size_t(hh), PADDING_BYTE);
  const std::vector<guchar>& bytes = region_bytes(it);
  for (int32_t i = 0; i < hh; ++i)
    std::memcpy(&it.buffer[size_t(i) * size_t(r.rowstride)],
                &bytes[(size_t(y + i) * size_t(it.drawable->width) + size_t(x)) * size_t(bpp)],
                size_t(w) * size_t(bpp));
  // Set anew for each portion, since assign() may have moved the buffer.
  r.data = it.buffer.data();
}

void write_back(Iteration& it) {
  GimpPixelRgn& r = *it.region;
  std::vector<guchar>& bytes = region_bytes(it);
  for (int32_t i = 0; i < r.h; ++i) {
    const guchar* row = &it.buffer[size_t(i) * size_t(r.rowstride)];
    // Without the dirty flag the caller's changes to the copy are dropped.
    if (r.dirty)
      std::memcpy(&bytes[(size_t(r.y + i) * size_t(it.drawable->width) + size_t(r.x)) * size_t(r.bpp)],
                  row, size_t(r.w) * size_t(r.bpp));
    // Checked for read-only regions as well. A stray write of the marker value itself does not
    // show.
    for (int32_t k = r.w * r.bpp; k < r.rowstride; ++k)
      if (row[k] != PADDING_BYTE) state().padding_overwritten = true;
  }
}

// Moves to the next portion, row of tiles after row of tiles; false after the last.
bool advance(Iteration& it) {
  const Host& h = state();
  it.tx += h.tile_width;
  if (it.tx >= it.x1) {
    // Back to the same aligned start that register uses: x0 = 40 with 16-wide tiles gives 32.
    it.tx = it.x0 - it.x0 % h.tile_width;
    it.ty += h.tile_height;
  }
  return it.ty < it.y1;
}

}  // namespace

Host& host() { return state(); }

void reset() {
  ++host_depth;
  // The walk points into a drawable of the state replaced below, so it goes first.
  iteration.reset();
  // These are the handles that were not detached; detaching takes a handle out of the set.
  for (GimpDrawable* d : state().handles) delete d;
  state() = Host{};
  --host_depth;
}

gint32 add_image() {
  ++host_depth;
  const gint32 id = state().next_id++;
  // The lookup alone creates the empty stack. gimp_layer_new knows an image by this entry and
  // refuses one that has none.
  state().image_layers[id];
  --host_depth;
  return id;
}

std::vector<gint32>& stack_of(const Drawable& d) {
  return d.parent > 0 ? state().group_layers[d.parent] : state().image_layers[d.image];
}

gint32 add_group(gint32 image) {
  const gint32 id = add_drawable(image, 1, 1, Kind::rgb, true);
  ++host_depth;
  state().drawables[id].name = "group";
  // This entry is what makes the drawable a group: add_drawable and gimp_image_insert_layer look
  // for it before they put a layer inside.
  state().group_layers[id];
  --host_depth;
  return id;
}

gint32 add_drawable(gint32 image, int32_t width, int32_t height, Kind kind, bool alpha) {
  ++host_depth;
  Host& h = state();
  Drawable d;
  d.id = h.next_id++;
  d.image = image;
  // The image argument may be a group's id. Images and drawables draw their ids from one counter,
  // so the two cannot be confused.
  if (h.group_layers.count(image)) {  // inside a group
    d.parent = image;
    d.image = h.drawables.at(image).image;
  }
  d.width = width;
  d.height = height;
  d.kind = kind;
  d.alpha = alpha;
  // Three colour bytes for RGB and one for the other kinds, plus one for alpha: indexed with alpha
  // takes 2.
  d.bpp = guint((kind == Kind::rgb ? 3 : 1) + (alpha ? 1 : 0));
  d.name = "source";
  d.in_image = true;
  // Only small drawables get a pattern: 64x64 is filled, while 65x64 stays without bytes and reads
  // as zeros later.
  if (size_t(width) * size_t(height) <= 4096) {
    std::vector<guchar>& bytes = materialise(d, d.pixels);
    // Neighbouring bytes differ, so a misplaced copy shows: the first two are 5 and 42, and byte 7
    // is 275 cut to 19.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = guchar(i * 37 + i / 7 * 11 + 5);
  }
  // Chosen by parent and image, so both must be set by now. The new drawable goes in front, at
  // position 0, the top.
  std::vector<gint32>& stack = stack_of(d);
  stack.insert(stack.begin(), d.id);
  h.drawables[d.id] = std::move(d);
  --host_depth;
  return h.next_id - 1;
}

void fail(const std::string& call, int n) {
  ++host_depth;
  // One plan per name: a second fail() for the same call replaces the first.
  state().failing[call] = n;
  --host_depth;
}

int count(const std::string& call) {
  return int(std::count(state().calls.begin(), state().calls.end(), call));
}

// Whatever was created since the ids in before were taken and is still alive, layers never
// inserted included, so a layer left behind after a failure shows.
std::vector<gint32> created_layers(const std::set<gint32>& before) {
  std::vector<gint32> left;
  for (const auto& [id, d] : state().drawables)
    if (!before.count(id) && !d.deleted) left.push_back(id);
  return left;
}

}  // namespace fake

using fake::Call;
using fake::find;
using fake::state;

// ---- libgimp

void gimp_install_procedure(const gchar*, const gchar*, const gchar*, const gchar*, const gchar*,
                            const gchar*, const gchar*, const gchar*, GimpPDBProcType, gint, gint,
                            const GimpParamDef*, const GimpParamDef*) {
  Call call("gimp_install_procedure");
}

gboolean gimp_item_is_valid(gint32 id) {
  Call call("gimp_item_is_valid");
  return !call.fails && find(id) != nullptr;
}

gint32 gimp_item_get_image(gint32 id) {
  Call call("gimp_item_get_image");
  const fake::Drawable* d = find(id);
  // A new layer already knows its image but answers -1 until it is inserted.
  return !call.fails && d && d->in_image ? d->image : -1;
}

gint32 gimp_item_get_parent(gint32 id) {
  Call call("gimp_item_get_parent");
  const fake::Drawable* d = find(id);
  return !call.fails && d ? d->parent : -1;
}

gint gimp_image_get_item_position(gint32 image, gint32 id) {
  Call call("gimp_image_get_item_position");
  const fake::Drawable* d = find(id);
  if (call.fails || !d || !d->in_image || d->image != image) return -1;
  // The position counts within the group or image stack that holds the item, 0 at the top.
  const std::vector<gint32>& stack = fake::stack_of(*d);
  return gint(std::find(stack.begin(), stack.end(), id) - stack.begin());
}

gboolean gimp_drawable_offsets(gint32 id, gint* x, gint* y) {
  Call call("gimp_drawable_offsets");
  const fake::Drawable* d = find(id);
  // On failure the caller's x and y keep their values.
  if (call.fails || !d) return FALSE;
  *x = d->offset_x, *y = d->offset_y;
  return TRUE;
}

gboolean gimp_layer_set_offsets(gint32 id, gint x, gint y) {
  Call call("gimp_layer_set_offsets");
  fake::Drawable* d = find(id);
  if (call.fails || !d) return FALSE;
  d->offset_x = x, d->offset_y = y;
  return TRUE;
}

gboolean gimp_item_is_layer_mask(gint32 id) {
  Call call("gimp_item_is_layer_mask");
  const fake::Drawable* d = find(id);
  return !call.fails && d && d->kind == fake::Kind::layer_mask;
}

gboolean gimp_item_is_channel(gint32 id) {
  Call call("gimp_item_is_channel");
  const fake::Drawable* d = find(id);
  // A layer mask answers yes here too, so a caller that tells the two apart must ask about masks
  // first.
  return !call.fails && d && (d->kind == fake::Kind::channel || d->kind == fake::Kind::layer_mask);
}

gboolean gimp_item_delete(gint32 id) {
  Call call("gimp_item_delete");
  fake::Drawable* d = find(id);
  // Only a layer outside the image's stacks can be deleted; one that was inserted leaves through
  // gimp_image_remove_layer.
  if (call.fails || !d || d->in_image) return FALSE;
  d->deleted = true;
  return TRUE;
}

gboolean gimp_drawable_is_rgb(gint32 id) {
  Call call("gimp_drawable_is_rgb");
  const fake::Drawable* d = find(id);
  return !call.fails && d && d->kind == fake::Kind::rgb;
}

gboolean gimp_drawable_is_gray(gint32 id) {
  Call call("gimp_drawable_is_gray");
  const fake::Drawable* d = find(id);
  // Channels and layer masks count as grey.
  return !call.fails && d && d->kind != fake::Kind::rgb && d->kind != fake::Kind::indexed;
}

gboolean gimp_drawable_is_indexed(gint32 id) {
  Call call("gimp_drawable_is_indexed");
  const fake::Drawable* d = find(id);
  return !call.fails && d && d->kind == fake::Kind::indexed;
}

gboolean gimp_drawable_has_alpha(gint32 id) {
  Call call("gimp_drawable_has_alpha");
  const fake::Drawable* d = find(id);
  return !call.fails && d && d->alpha;
}

gint gimp_drawable_width(gint32 id) {
  Call call("gimp_drawable_width");
  const fake::Drawable* d = find(id);
  return !call.fails && d ? d->width : 0;
}

gint gimp_drawable_height(gint32 id) {
  Call call("gimp_drawable_height");
  const fake::Drawable* d = find(id);
  return !call.fails && d ? d->height : 0;
}

GimpDrawable* gimp_drawable_get(gint32 id) {
  Call call("gimp_drawable_get");
  const fake::Drawable* d = find(id);
  if (call.fails || !d) return nullptr;
  auto* handle = new GimpDrawable{};
  handle->drawable_id = id;
  handle->width = guint(d->width);
  handle->height = guint(d->height);
  handle->bpp = d->bpp;
  const fake::Host& h = state();
  // Rounded up: width 20 with 16-wide tiles gives 2 columns. The sum is taken in 64 bits, as a
  // width near the 32-bit limit would overflow when the tile width is added.
  handle->ntile_cols = guint((int64_t{d->width} + h.tile_width - 1) / h.tile_width);
  handle->ntile_rows = guint((int64_t{d->height} + h.tile_height - 1) / h.tile_height);
  const size_t n = size_t(handle->ntile_cols) * handle->ntile_rows;
  // Made as libgimp makes them, on first use of the handle's tiles; a huge drawable's
  // handle gets none, as nothing reads it.
  if (n <= 4096) {
    // The braces zero the tiles, so each starts with no references and no data.
    handle->tiles = new GimpTile[n]{};
    handle->shadow_tiles = new GimpTile[n]{};
  }
  state().handles.insert(handle);
  return handle;
}

void gimp_drawable_detach(GimpDrawable* drawable) {
  Call call("gimp_drawable_detach");
  // An unknown or already detached handle is counted and not touched, which avoids freeing it
  // twice.
  if (state().handles.erase(drawable) == 0) {
    ++state().bad_detaches;
    return;
  }
  const size_t n = size_t(drawable->ntile_cols) * drawable->ntile_rows;
  for (GimpTile* tiles : {drawable->tiles, drawable->shadow_tiles})
    for (size_t i = 0; tiles != nullptr && i < n; ++i)
      if (tiles[i].ref_count != 0) ++state().tiles_left_referenced;
  delete[] drawable->tiles;
  delete[] drawable->shadow_tiles;
  delete drawable;
}

// ---- tiles: copies of the drawable's bytes, tile_width x tile_height, aligned to its
// origin, with guard bytes after each so that a write past the tile shows.

namespace {

constexpr size_t TILE_GUARD = 16;

std::vector<guchar>& tile_source(GimpTile* tile) {
  fake::Drawable& d = state().drawables.at(tile->drawable->drawable_id);
  return fake::materialise(d, tile->shadow ? d.shadow : d.pixels);
}

// The tile's place in the drawable: its first column and row.
void tile_origin(const GimpTile* tile, int32_t& x, int32_t& y) {
  const guint cols = tile->drawable->ntile_cols;
  // Tiles are numbered row by row: with 3 columns, number 5 is column 2 of row 1, so 16x16 tiles
  // put it at x 32, y 16.
  x = int32_t(tile->tile_num % cols) * state().tile_width;
  y = int32_t(tile->tile_num / cols) * state().tile_height;
}

// The tile owns this block until its last unref, which checks the guard and frees it.
void tile_data(GimpTile* tile, guchar fill) {
  const size_t bytes = size_t(tile->ewidth) * tile->eheight * tile->bpp;
  tile->data = new guchar[bytes + TILE_GUARD];
  std::memset(tile->data, fill, bytes);
  std::memset(tile->data + bytes, fake::PADDING_BYTE, TILE_GUARD);
}

}  // namespace

guint gimp_tile_width() { return guint(state().tile_width); }
guint gimp_tile_height() { return guint(state().tile_height); }

void gimp_tile_cache_ntiles(gulong ntiles) {
  Call call("gimp_tile_cache_ntiles");
  state().tile_cache_ntiles = long(ntiles);
}

GimpTile* gimp_drawable_get_tile(GimpDrawable* drawable, gboolean shadow, gint row, gint col) {
  Call call("gimp_drawable_get_tile");
  const fake::Host& h = state();
  const fake::Drawable& d = h.drawables.at(drawable->drawable_id);
  // Needs a handle of at most 4096 tiles, since larger ones carry no tile arrays.
  GimpTile* tiles = shadow ? drawable->shadow_tiles : drawable->tiles;
  const guint num = guint(row) * drawable->ntile_cols + guint(col);
  GimpTile* tile = &tiles[num];
  // Tiles at the right and bottom edges are cut: width 20 with 16-wide tiles leaves 4 columns in
  // the second. References, data and the dirty flag are not touched, so asking again for a tile in
  // use is harmless to its contents.
  tile->ewidth = guint(std::min(h.tile_width, d.width - col * h.tile_width));
  tile->eheight = guint(std::min(h.tile_height, d.height - row * h.tile_height));
  tile->bpp = drawable->bpp;
  tile->tile_num = num;
  tile->shadow = shadow ? 1 : 0;
  tile->drawable = drawable;
  return tile;
}

void gimp_tile_ref(GimpTile* tile) {
  Call call("gimp_tile_ref");
  // Only the first reference loads the bytes; later ones share the buffer and see changes not yet
  // stored.
  if (tile->ref_count++ > 0) return;
  tile_data(tile, 0);
  const std::vector<guchar>& bytes = tile_source(tile);
  const fake::Drawable& d = state().drawables.at(tile->drawable->drawable_id);
  int32_t x, y;
  tile_origin(tile, x, y);
  // Rows are packed in the tile, ewidth pixels apart, but d.width pixels apart in the drawable.
  for (guint i = 0; i < tile->eheight; ++i)
    std::memcpy(tile->data + size_t(i) * tile->ewidth * tile->bpp,
                &bytes[(size_t(y + int32_t(i)) * size_t(d.width) + size_t(x)) * tile->bpp],
                size_t(tile->ewidth) * tile->bpp);
}

// GIMP gives zeros; the double gives a marker, so that a byte left unwritten shows.
void gimp_tile_ref_zero(GimpTile* tile) {
  Call call("gimp_tile_ref_zero");
  // A tile already held keeps its contents and gets no marker.
  if (tile->ref_count++ > 0) return;
  tile_data(tile, fake::UNWRITTEN_BYTE);
}

void gimp_tile_unref(GimpTile* tile, gboolean dirty) {
  Call call("gimp_tile_unref");
  if (tile->ref_count == 0) {
    ++state().tiles_left_referenced;  // released more often than taken
    return;
  }
  // Dirty sticks: a holder that releases with FALSE does not cancel another's TRUE. The bytes are
  // stored when the last reference goes.
  tile->dirty = tile->dirty || dirty;
  if (--tile->ref_count > 0) return;
  const size_t bytes = size_t(tile->ewidth) * tile->eheight * tile->bpp;
  for (size_t k = 0; k < TILE_GUARD; ++k)
    if (tile->data[bytes + k] != fake::PADDING_BYTE) state().padding_overwritten = true;
  if (tile->dirty) {
    // For a shadow tile this also creates the shadow if need be, with zeros wherever no tile has
    // been stored.
    std::vector<guchar>& target = tile_source(tile);
    const fake::Drawable& d = state().drawables.at(tile->drawable->drawable_id);
    int32_t x, y;
    tile_origin(tile, x, y);
    for (guint i = 0; i < tile->eheight; ++i)
      std::memcpy(&target[(size_t(y + int32_t(i)) * size_t(d.width) + size_t(x)) * tile->bpp],
                  tile->data + size_t(i) * tile->ewidth * tile->bpp, size_t(tile->ewidth) * tile->bpp);
  }
  tile->dirty = 0;
  delete[] tile->data;
  tile->data = nullptr;
}

void gimp_drawable_flush(GimpDrawable*) { Call call("gimp_drawable_flush"); }

gboolean gimp_drawable_merge_shadow(gint32 id, gboolean) {
  Call call("gimp_drawable_merge_shadow");
  fake::Drawable* d = find(id);
  // An empty shadow means nothing was written since the last merge, so a second merge in a row
  // fails.
  if (call.fails || !d || !d->in_image || d->shadow.empty()) return FALSE;
  // The whole shadow replaces the pixels, so areas the plug-in did not write turn to zeros.
  d->pixels = d->shadow;
  d->shadow.clear();
  ++d->merges;
  return TRUE;
}

gboolean gimp_drawable_update(gint32 id, gint, gint, gint, gint) {
  Call call("gimp_drawable_update");
  fake::Drawable* d = find(id);
  if (call.fails || !d) return FALSE;
  ++d->updates;
  return TRUE;
}

gint32 gimp_layer_new(gint32 image, const gchar* name, gint width, gint height, GimpImageType type,
                      gdouble opacity, GimpLayerMode mode) {
  Call call("gimp_layer_new");
  fake::Host& h = state();
  // Logged before the failure check, so a test sees the arguments of a refused call too.
  h.layer_news.push_back({image, name, width, height, type, opacity, mode});
  if (call.fails || !h.image_layers.count(image)) return -1;
  fake::Drawable d;
  d.id = h.next_id++;
  d.image = image;
  d.width = width;
  d.height = height;
  d.alpha = type == GIMP_RGBA_IMAGE;
  d.bpp = d.alpha ? 4 : 3;
  d.name = name;
  h.drawables[d.id] = std::move(d);
  return h.next_id - 1;
}

gboolean gimp_image_insert_layer(gint32 image, gint32 layer, gint32 parent, gint position) {
  Call call("gimp_image_insert_layer");
  fake::Host& h = state();
  h.add_positions.push_back(position);
  fake::Drawable* d = find(layer);
  if (call.fails || !d || d->in_image || d->image != image) return FALSE;
  // A parent of 0 or below means the top level; any other must be a known group.
  if (parent > 0 && !h.group_layers.count(parent)) return FALSE;
  d->in_image = true;
  // Must come before stack_of(), which picks the stack by the parent.
  d->parent = parent > 0 ? parent : -1;
  auto& stack = fake::stack_of(*d);
  // GIMP reads -1 as "above the active layer"; the double has no active layer.
  const size_t at = position < 0 ? 0 : std::min(size_t(position), stack.size());
  stack.insert(stack.begin() + std::ptrdiff_t(at), layer);
  return TRUE;
}

gboolean gimp_image_remove_layer(gint32 image, gint32 layer) {
  Call call("gimp_image_remove_layer");
  fake::Drawable* d = find(layer);
  if (call.fails || !d || d->image != image) return FALSE;
  auto& stack = fake::stack_of(*d);
  auto at = std::find(stack.begin(), stack.end(), layer);
  // A layer that was never inserted is in no stack: it stays alive and needs gimp_item_delete.
  if (at == stack.end()) return FALSE;
  stack.erase(at);
  d->in_image = false;
  d->deleted = true;  // the image held the only reference
  return TRUE;
}

gboolean gimp_displays_flush() {
  Call call("gimp_displays_flush");
  return !call.fails;
}

gint gimp_procedural_db_get_data_size(const gchar* identifier) {
  Call call("gimp_procedural_db_get_data_size");
  state().store_keys.emplace_back(identifier);
  // 0 stands both for nothing stored and for a failed call.
  return !call.fails && state().stored ? gint(state().stored->size()) : 0;
}

// Like libgimp, copies the whole record, whatever its size.
gboolean gimp_procedural_db_get_data(const gchar* identifier, gpointer data) {
  Call call("gimp_procedural_db_get_data");
  state().store_keys.emplace_back(identifier);
  if (call.fails || !state().stored) return FALSE;
  // The caller must have asked for the size and made room for all of it.
  std::memcpy(data, state().stored->data(), state().stored->size());
  return TRUE;
}

gboolean gimp_progress_init(const gchar* message) {
  Call call("gimp_progress_init");
  state().progress_texts.emplace_back(message);
  return !call.fails;
}

gboolean gimp_progress_end() {
  Call call("gimp_progress_end");
  ++state().progress_ends;
  return !call.fails;
}

gboolean gimp_progress_update(gdouble fraction) {
  Call call("gimp_progress_update");
  state().progress.push_back(fraction);
  return !call.fails;
}

void gimp_pixel_rgn_init(GimpPixelRgn* region, GimpDrawable* drawable, gint x, gint y, gint width,
                         gint height, gint dirty, gint shadow) {
  Call call("gimp_pixel_rgn_init");
  *region = GimpPixelRgn{};
  region->drawable = drawable;
  region->bpp = gint(drawable->bpp);
  // These hold the whole region only until register, which saves the bounds and then overwrites
  // them with the first portion.
  region->x = x, region->y = y, region->w = width, region->h = height;
  region->dirty = dirty ? 1 : 0;
  region->shadow = shadow ? 1 : 0;
}

gpointer gimp_pixel_rgns_register(gint nrgns, ...) {
  Call call("gimp_pixel_rgns_register");
  if (nrgns != 1) return nullptr;  // the plug-in only ever walks one region
  va_list args;
  va_start(args, nrgns);
  GimpPixelRgn* region = va_arg(args, GimpPixelRgn*);
  va_end(args);
  fake::Drawable* d = find(region->drawable->drawable_id);
  if (!d || region->w <= 0 || region->h <= 0) return nullptr;
  const fake::Host& h = state();
  // Replaces a walk left unfinished, whose current portion is then not written back.
  fake::iteration.reset(new fake::Iteration{region, d, region->x, region->y,
                                            region->x + region->w, region->y + region->h,
                                            region->x - region->x % h.tile_width,
                                            region->y - region->y % h.tile_height, {}});
  fake::expose(*fake::iteration);
  return fake::iteration.get();
}

gpointer gimp_pixel_rgns_process(gpointer iterator) {
  Call call("gimp_pixel_rgns_process");
  auto* it = static_cast<fake::Iteration*>(iterator);
  // Must come before the next expose(), which refills the buffer and moves the region's
  // coordinates. A caller that stops early loses its changes to the current portion.
  fake::write_back(*it);
  if (fake::advance(*it)) {
    fake::expose(*it);
    return it;
  }
  // The iterator is gone once null is returned.
  fake::iteration.reset();
  return nullptr;
}

// ---- the plug-in's own host-side helpers that a test replaces

bool run_dialog(FilterValues* values, int32_t nb_cell_lower, int32_t nb_cell_upper,
                int32_t min_size_lower, int32_t min_size_upper) {
  Call call("run_dialog");
  fake::Host& h = state();
  // Records the values as the caller passed them, before the next line may change them.
  h.dialogs.push_back({*values, nb_cell_lower, nb_cell_upper, min_size_lower, min_size_upper});
  // Applied even when the dialog is then declined, so a test can check what the caller does with
  // changed values after a cancel.
  if (h.dialog_sets) *values = *h.dialog_sets;
  return h.dialog_accepts;
}

size_t available_memory() {
  Call call("available_memory");
  return state().memory;
}
