// A stand-in for the part of libgimp that the plug-in calls, over images and drawables
// held in memory. Test binaries link it in place of the library: every call is
// recorded, and any call can be made to fail the way libgimp reports failure.
#pragma once

#include <libgimp/gimp.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gimp2/plugin.h"

namespace fake {

enum class Kind { rgb, gray, indexed, layer_mask, channel };

struct Drawable {
  gint32 id = -1, image = -1;
  int32_t width = 0, height = 0;
  Kind kind = Kind::rgb;
  bool alpha = false;
  guint bpp = 3;  // what the handle and the pixel regions report
  std::string name;
  gint32 parent = -1;  // the layer group holding it, -1 at the top level
  gint offset_x = 0, offset_y = 0;
  bool in_image = false, deleted = false;
  // Row after row, bpp bytes a pixel; made on first use, so a huge drawable costs
  // nothing until someone reads it.
  std::vector<guchar> pixels, shadow;
  int merges = 0, updates = 0;
};

struct LayerNew {
  gint32 image;
  std::string name;
  gint width, height;
  GimpImageType type;
  gdouble opacity;
  GimpLayerMode mode;
};

struct DialogCall {
  FilterValues opened_with;
  int32_t nb_cell_lower, nb_cell_upper, min_size_lower, min_size_upper;
};

struct Host {
  std::map<gint32, Drawable> drawables;
  std::map<gint32, std::vector<gint32>> image_layers;  // top first
  std::map<gint32, std::vector<gint32>> group_layers;  // a group's children, top first
  std::vector<std::string> calls;                      // every host call, in order
  std::map<std::string, int> failing;                  // call -> occurrence that fails, 0 = all
  std::optional<std::vector<guchar>> stored;           // the record under the procedure name
  std::vector<std::string> store_keys;                 // keys the plug-in asked the store for
  std::vector<LayerNew> layer_news;
  std::vector<gint> add_positions;
  int progress_ends = 0;
  std::vector<double> progress;
  std::vector<std::string> progress_texts;
  std::set<GimpDrawable*> handles;  // obtained and not yet detached
  int bad_detaches = 0;             // detach of a handle not held
  bool padding_overwritten = false; // a write strayed past a row's pixels or a tile's bytes
  int tiles_left_referenced = 0;    // tiles referenced at detach, or released too often
  long tile_cache_ntiles = -1;      // what the plug-in set, -1 when untouched
  int tile_width = 4, tile_height = 3;
  size_t memory = size_t(1) << 40;
  bool dialog_accepts = true;
  std::optional<FilterValues> dialog_sets;
  std::vector<DialogCall> dialogs;
  gint32 next_id = 1;
};

Host& host();
// Starts an empty host: no image, nothing stored, nothing failing.
void reset();
gint32 add_image();
// A drawable of `image` (or inside the group `image`) at the top of its stack, filled with a pattern in which neighbouring pixels differ.
gint32 add_drawable(gint32 image, int32_t width, int32_t height, Kind kind, bool alpha);
// Makes the n-th call of `call` fail (counting from 1), or every call when n is 0.
void fail(const std::string& call, int n = 0);
int count(const std::string& call);
// A layer group of `image` at the top of its stack; add_drawable(group, ...) then puts
// a layer inside it.
gint32 add_group(gint32 image);
// The stack that holds a layer: its group's children or its image's top level.
std::vector<gint32>& stack_of(const Drawable& d);
// Drawables the plug-in created that still exist.
std::vector<gint32> created_layers(const std::set<gint32>& before);

constexpr guchar PADDING_BYTE = 0xEE;    // after a row or a tile, must stay
constexpr guchar UNWRITTEN_BYTE = 0xAB;  // a written tile's bytes before the plug-in writes them
std::vector<guchar>& materialise(Drawable& d, std::vector<guchar>& bytes);

// Depth of host calls in progress; an allocation counter leaves the double's own
// bookkeeping out while this is above 0.
extern int host_depth;

}  // namespace fake
