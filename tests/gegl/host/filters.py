# One GIMP start: the filter merged on layers of every precision, twice on one layer,
# against the GIMP 3 plug-in, inside a selection; then kept as an effect and saved.
exec(open(test_dir + 'common.py').read())

# name, kind, layer size, cells, minimum size, canvas and offsets when the layer is not the canvas
CASES = [
    ('rgb_u8', Kind(False, False, 'u8', False), 61, 47, 60, 3, None, (0, 0)),
    ('rgba_u8', Kind(False, True, 'u8', False), 61, 47, 60, 3, None, (0, 0)),
    ('rgb_u16', Kind(False, False, 'u16', False), 50, 40, 30, 0, None, (0, 0)),
    ('rgba_u16_linear', Kind(False, True, 'u16', True), 61, 47, 60, 3, None, (0, 0)),
    ('rgb_half_linear', Kind(False, False, 'half', True), 61, 47, 120, 5, None, (0, 0)),
    ('rgba_half', Kind(False, True, 'half', False), 33, 70, 12, 3, None, (0, 0)),
    ('rgb_float_linear', Kind(False, False, 'float', True), 61, 47, 60, -1, None, (0, 0)),
    ('rgba_float', Kind(False, True, 'float', False), 61, 47, 60, 3, None, (0, 0)),
    ('rgb_double_linear', Kind(False, False, 'double', True), 40, 30, 60, 3, None, (0, 0)),
    ('rgba_double', Kind(False, True, 'double', False), 40, 30, 200, 3, None, (0, 0)),
    ('grey_u8', Kind(True, False, 'u8', False), 61, 47, 60, 3, None, (0, 0)),
    ('greya_float_linear', Kind(True, True, 'float', True), 61, 47, 60, 3, None, (0, 0)),
    ('rgb_u8_offset_layer', Kind(False, False, 'u8', False), 45, 38, 50, 3, (80, 60), (7, 4)),
]

for label, kind, w, h, nb, ms, canvas, offsets in CASES:
    image, layer = new_image(kind, w, h, canvas, offsets, seed=len(label))
    save_raw(label + '-src', read(layer, kind.format))
    before = properties(layer)
    layer.merge_filter(new_filter(layer, nb, ms))
    check(properties(layer) == before, label + ': the layer keeps its name, size, offsets, opacity, mode and type')
    check(len(layer.get_filters()) == 0, label + ': a merged filter leaves no effect')
    save_raw(label, read(layer, kind.format))
    compare(label, w, h, kind.bytes, kind.bytes, nb, ms)
    image.delete()

# The same layer twice in one GIMP, and the plug-in's new layer from it.
rgb = Kind(False, False, 'u8', False)
W, H, NB, MS = 64, 48, 40, 3
image, layer = new_image(rgb, W, H, seed=99)
source = read(layer, rgb.format)
save_raw('twice-src', source)
pdb = Gimp.get_pdb()
procedure = pdb.lookup_procedure('plug-in-shardweave')
if check(procedure is not None, 'the GIMP 3 plug-in plug-in-shardweave is installed'):
    config = procedure.create_config()
    config.set_property('run-mode', Gimp.RunMode.NONINTERACTIVE)
    config.set_property('image', image)
    config.set_core_object_array('drawables', [layer])
    config.set_property('nb-cell', NB)
    config.set_property('min-size', MS)
    reply = procedure.run(config)
    check(reply.index(0) == Gimp.PDBStatusType.SUCCESS, 'the plug-in ran')
    plug_in_layer = read(reply.index(1), "R'G'B'A u8")
else:
    plug_in_layer = None
twin = layer.copy()
image.insert_layer(twin, None, 0)
outputs = []
for drawable in (layer, twin):
    drawable.merge_filter(new_filter(drawable, NB, MS))
    outputs.append(read(drawable, rgb.format))
check(outputs[0] == outputs[1], 'two renders of the same layer in one GIMP give the same mosaic')
save_raw('twice', outputs[1])
compare('twice', W, H, 3, 3, NB, MS)
if plug_in_layer is not None:
    same = all(plug_in_layer[4 * i:4 * i + 3] == outputs[0][3 * i:3 * i + 3] and plug_in_layer[4 * i + 3] == 255
               for i in range(W * H))
    check(same, "the filter's mosaic equals the plug-in's new layer, channel for channel")
image.delete()

# A selection: the mosaic of its bounding box, the rest of the layer as it was.
image, layer = new_image(rgb, 80, 60, seed=5)
save_raw('selection-src', read(layer, rgb.format))
image.select_rectangle(Gimp.ChannelOps.REPLACE, 13, 9, 40, 30)
layer.merge_filter(new_filter(layer, 30, 3))
save_raw('selection', read(layer, rgb.format))
compare('selection', 80, 60, 3, 3, 30, 3, 'region=13,9,40,30')
image.delete()

# Kept as an effect: listed on the layer, shown on the canvas, saved in the XCF file;
# reload.py reads it back in a new GIMP.
image, layer = new_image(rgb, 72, 54, seed=17)
save_raw('effect-src', read(layer, rgb.format))
layer.append_filter(new_filter(layer, 37, 2))
filters = layer.get_filters()
check([f.get_operation_name() for f in filters] == [OP], 'the effect is listed on the layer')
check(read(layer, rgb.format) == open(work + 'effect-src.raw', 'rb').read(), "an effect leaves the layer's own pixels")
visible = Gimp.Layer.new_from_visible(image, image, 'visible')
save_raw('effect', read(visible, "R'G'B'A u8"))
compare('effect', 72, 54, 3, 4, 37, 2, 'tail=ff')
Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, Gio.File.new_for_path(work + 'effect.xcf'), None)
image.delete()
say('done')
