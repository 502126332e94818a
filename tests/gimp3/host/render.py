# Non-interactive runs in the real GIMP 3, headless, one case after the other in one
# GIMP start. Every layer is read back through GIMP in its own format: each rendered
# case leaves <label>-src.raw and <label>.raw in work and a line
# "compare <label> W H SOURCE_BYTES LAYER_BYTES NB_CELL MIN_SIZE [ALPHA_HEX]" that the
# driver checks against the engine with buffer_compare. The 8-bit file cases also leave
# <label>.png, the new layer alone, for the comparison with the GIMP 2.10 face.
# Needs work and test_dir defined.
import random
import struct

import gi
gi.require_version('Babl', '0.1')
gi.require_version('Gimp', '3.0')
gi.require_version('Gegl', '0.4')
from gi.repository import Babl, Gegl, Gimp, Gio

out = open(work + 'results.txt', 'w')
failures = 0


def say(*xs):
    out.write(' '.join(str(x) for x in xs) + '\n')
    out.flush()


def check(label, got, want):
    global failures
    if got == want:
        say('ok', label)
    else:
        failures += 1
        say('FAIL', label, 'got', repr(got), 'expected', repr(want))


PROC = Gimp.get_pdb().lookup_procedure('plug-in-shardweave')
SUCCESS = Gimp.PDBStatusType.SUCCESS


def call(image, drawables, run_mode=Gimp.RunMode.NONINTERACTIVE, **values):
    """-> (status, the layer or the error message)"""
    config = PROC.create_config()
    config.set_property('run-mode', run_mode)
    config.set_property('image', image)
    config.set_core_object_array('drawables', drawables)
    for name, value in values.items():
        config.set_property(name.replace('_', '-'), value)
    reply = PROC.run(config)
    return reply.index(0), (reply.index(1) if reply.length() > 1 else None)


# ---- registration, as the procedural database reports it

check('menu-label', PROC.get_menu_label(), 'Shardweave as New _Layer...')
check('menu-paths', PROC.get_menu_paths(), ['<Image>/Filters/Blur'])
check('image-types', PROC.get_image_types(), 'RGB*, GRAY*')
check('documentation', (PROC.get_blurb(), PROC.get_help()),
      ('Shardweave filter', 'The Shardweave filter does:\n1 - select random point from bitmap image\n'
       '2 - computing the Voronoi diagram\n3 - filling each cell with corresponding sample\'s color'))
check('attribution', (PROC.get_authors(), PROC.get_copyright(), PROC.get_date()),
      ('Belvoq', 'Belvoq', '31/03/2005'))
check('proc-type', PROC.get_proc_type(), Gimp.PDBProcType.PLUGIN)
check('arguments', [(a.get_name(), a.get_blurb(), getattr(a, 'minimum', None), getattr(a, 'maximum', None),
                     getattr(a, 'default_value', None)) for a in PROC.get_arguments()[3:]],
      [('nb-cell', 'Number of cells', 1, 2147483647, 100),
       ('min-size', 'Minimum number of points in each cell', -2147483648, 2147483647, 3)])
check('first-arguments', [a.get_name() for a in PROC.get_arguments()[:3]], ['run-mode', 'image', 'drawables'])
check('return-values', [(a.get_name(), a.value_type.name) for a in PROC.get_return_values()],
      [('layer', 'GimpLayer')])

# ---- pixel formats

# babl's model names by tone curve, for RGB and grey, and the precisions by channel type.
MODELS = {'non-linear': ("R'G'B'", "Y'"), 'linear': ('RGB', 'Y'), 'perceptual': ('R~G~B~', 'Y~')}
TYPES = {'u8': ('B', 1), 'u16': ('H', 2), 'u32': ('I', 4), 'half': ('e', 2), 'float': ('f', 4), 'double': ('d', 8)}
PRECISION = {(t, trc): getattr(Gimp.Precision, t.upper() + '_' + trc.upper().replace('-', '_'))
             for t in TYPES for trc in MODELS}
OPAQUE = {'u8': 'ff', 'u16': 'ffff', 'u32': 'ffffffff', 'half': '003c', 'float': struct.pack('<f', 1).hex(),
          'double': struct.pack('<d', 1).hex()}


def format_name(channel_type, trc, grey, alpha):
    return MODELS[trc][1 if grey else 0] + ('A' if alpha else '') + ' ' + channel_type


def pixel_bytes(channel_type, grey, alpha):
    return TYPES[channel_type][1] * ((1 if grey else 3) + (1 if alpha else 0))


def random_pixels(channel_type, n_values, rng):
    code, size = TYPES[channel_type]
    if code in 'efd':  # values GIMP could hold, not NaNs
        return struct.pack('<%d%s' % (n_values, code), *(rng.random() for _ in range(n_values)))
    return rng.randbytes(n_values * size)


def rect(w, h):
    return Gegl.Rectangle.new(0, 0, w, h)


def raw(layer):
    """The layer's bytes in its own format, colour space included: nothing converted."""
    w, h = layer.get_width(), layer.get_height()
    return layer.get_buffer().get(rect(w, h), 1.0, None, Gegl.AbyssPolicy.NONE)


def format_of(drawable):
    """(babl's name without the colour space, the colour space part or '')"""
    name = Babl.get_name(drawable.get_format())
    base, _, space = name.partition('-space-')
    return base, space


LAYER_TYPES = {(False, False): Gimp.ImageType.RGB_IMAGE, (False, True): Gimp.ImageType.RGBA_IMAGE,
               (True, False): Gimp.ImageType.GRAY_IMAGE, (True, True): Gimp.ImageType.GRAYA_IMAGE}


class Scene:
    """An image of the given precision; layers filled with seeded random values."""

    def __init__(self, w, h, channel_type='u8', trc='non-linear', grey=False):
        self.type, self.trc, self.grey = channel_type, trc, grey
        base = Gimp.ImageBaseType.GRAY if grey else Gimp.ImageBaseType.RGB
        self.image = Gimp.Image.new_with_precision(w, h, base, PRECISION[(channel_type, trc)])
        self.rng = random.Random(w * 1000 + h)

    def layer(self, name, w, h, alpha, parent=None, position=0, offsets=(0, 0)):
        layer = Gimp.Layer.new(self.image, name, w, h, LAYER_TYPES[(self.grey, alpha)], 100,
                               Gimp.LayerMode.NORMAL)
        self.image.insert_layer(layer, parent, position)
        layer.set_offsets(*offsets)
        fmt = format_name(self.type, self.trc, self.grey, alpha)
        channels = (1 if self.grey else 3) + (1 if alpha else 0)
        buffer = layer.get_buffer()
        buffer.set(rect(w, h), fmt, random_pixels(self.type, w * h * channels, self.rng))
        buffer.flush()
        layer.update(0, 0, w, h)
        return layer


def stack(item):
    parent = item.get_parent()
    siblings = parent.get_children() if parent else item.get_image().get_layers()
    return [s.get_id() for s in siblings]


def props(layer):
    return (layer.get_name(), layer.get_width(), layer.get_height(), tuple(layer.get_offsets()[1:]),
            layer.get_opacity(), layer.get_mode(), layer.get_visible())


def render_case(label, image, source, nb_cell, min_size, channel_type='u8', trc='non-linear', grey=False,
                run_mode=Gimp.RunMode.NONINTERACTIVE, name='shardweave', compare=True):
    """Renders source, checks the layer and the stack, keeps both buffers; -> the new layer."""
    alpha = source.has_alpha()
    src_format = format_name(channel_type, trc, grey, alpha)
    layer_format = format_name(channel_type, trc, grey, True)
    check((label, 'source-format'), format_of(source)[0], src_format)
    before, before_props, before_stack = raw(source), props(source), stack(source)
    check((label, 'source-bytes'), len(before), source.get_width() * source.get_height() * pixel_bytes(channel_type, grey, alpha))
    parent = source.get_parent()
    status, layer = call(image, [source], run_mode, nb_cell=nb_cell, min_size=min_size)
    check((label, 'status'), (status, layer if status != SUCCESS else None), (SUCCESS, None))
    if status != SUCCESS:
        return None
    position = image.get_item_position(source)
    check((label, 'stack'), stack(source), before_stack[:position - 1] + [layer.get_id()] + before_stack[position - 1:])
    check((label, 'same-parent'), layer.get_parent().get_id() if layer.get_parent() else None,
          parent.get_id() if parent else None)
    check((label, 'layer'), props(layer), (name,) + before_props[1:4] + (100.0, Gimp.LayerMode.NORMAL, True))
    check((label, 'layer-has-alpha'), layer.has_alpha(), True)
    check((label, 'layer-format'), format_of(layer), (layer_format, format_of(source)[1]))
    check((label, 'source-unchanged'), (raw(source) == before, props(source)), (True, before_props))
    result = raw(layer)
    if not compare:
        return layer
    open(work + label + '-src.raw', 'wb').write(before)
    open(work + label + '.raw', 'wb').write(result)
    say('compare', label, source.get_width(), source.get_height(), pixel_bytes(channel_type, grey, alpha),
        pixel_bytes(channel_type, grey, True), nb_cell, min_size, '' if alpha else OPAQUE[channel_type])
    return layer


def load(file):
    return Gimp.file_load(Gimp.RunMode.NONINTERACTIVE, Gio.File.new_for_path(file))


def export_alone(image, layer, file):
    """The layer alone as a PNG: every other layer hidden."""
    for other in image.get_layers():
        other.set_visible(other.get_id() == layer.get_id())
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, Gio.File.new_for_path(file), None)


# ---- 8-bit files, as a user opens them: also compared with the GIMP 2.10 face

SAMPLE = test_dir + '../../../samples/sample.png'
RGBA = test_dir + '../../gimp2/host/rgba64x48.png'
for label, file, nb, ms in [('rgb-u8', SAMPLE, 100, 3), ('rgba-u8', RGBA, 40, 0), ('rgb-u8-500', SAMPLE, 500, 5)]:
    image = load(file)
    source = image.get_layers()[0]
    layer = render_case(label, image, source, nb, ms)
    if layer:
        export_alone(image, layer, work + label + '.png')
        say('gimp2', label, file, nb, ms)
    image.delete()

# ---- every precision, both tone curves; RGB and RGBA in turn

for k, (channel_type, trc) in enumerate([(t, c) for t in ['u8', 'u16', 'u32', 'half', 'float', 'double']
                                         for c in ['non-linear', 'linear']] + [('float', 'perceptual')]):
    scene = Scene(61, 47, channel_type, trc)
    source = scene.layer('bg', 61, 47, alpha=(k % 2 == 1))
    render_case('%s-%s' % (channel_type, trc), scene.image, source, 50, 3, channel_type, trc)
    scene.image.delete()

# ---- grey: a grey-with-alpha mosaic by the same rule

for label, channel_type, trc, alpha in [('grey-u8', 'u8', 'non-linear', False),
                                        ('grey-float-linear-alpha', 'float', 'linear', True),
                                        ('grey-u16-alpha', 'u16', 'non-linear', True)]:
    scene = Scene(45, 38, channel_type, trc, grey=True)
    source = scene.layer('bg', 45, 38, alpha)
    render_case(label, scene.image, source, 30, 2, channel_type, trc, grey=True)
    scene.image.delete()

# ---- where the layer goes

# A layer smaller than the image, away from its corner.
scene = Scene(80, 60)
scene.layer('bg', 80, 60, alpha=False)
source = scene.layer('offset', 50, 30, alpha=True, offsets=(13, 21))
render_case('offset', scene.image, source, 25, 3)
scene.image.delete()

# In a group, below another layer of the group; the group itself above a background.
scene = Scene(40, 30)
scene.layer('bg', 40, 30, alpha=False)
group = Gimp.GroupLayer.new(scene.image, 'group')
scene.image.insert_layer(group, None, 0)
scene.layer('top of group', 40, 30, alpha=True, parent=group, position=0)
source = scene.layer('source', 33, 20, alpha=True, parent=group, position=1, offsets=(4, 6))
render_case('group', scene.image, source, 20, 3)
check(('group', 'top-level'), len(scene.image.get_layers()), 2)
scene.image.delete()

# A group as the source: the mosaic of what the group shows, above the group.
scene = Scene(40, 30)
scene.layer('bg', 40, 30, alpha=False)
group = Gimp.GroupLayer.new(scene.image, 'group')
scene.image.insert_layer(group, None, 0)
scene.layer('in group', 30, 20, alpha=True, parent=group, position=0, offsets=(6, 5))
render_case('group-source', scene.image, group, 15, 3)
scene.image.delete()

# Not the selected layer: the bottom one of three, the top one selected.
scene = Scene(40, 30)
source = scene.layer('bottom', 40, 30, alpha=False)
scene.layer('middle', 40, 30, alpha=True)
top = scene.layer('top', 40, 30, alpha=True)
scene.image.set_selected_layers([top])
render_case('not-selected', scene.image, source, 20, 3)
scene.image.delete()

# A selection clips what is written, through the source's offsets: inside it the mosaic
# of the unselected run, outside it the new layer's transparent black.
scene = Scene(80, 60)
source = scene.layer('offset', 50, 30, alpha=True, offsets=(13, 21))
whole = render_case('selection-none', scene.image, source, 25, 3)
scene.image.select_rectangle(Gimp.ChannelOps.REPLACE, 20, 25, 30, 10)
clipped = render_case('selection', scene.image, source, 25, 3, name='shardweave #1', compare=False)
if whole and clipped:
    a, b = raw(whole), raw(clipped)
    wrong = 0
    for y in range(30):
        for x in range(50):
            inside = 20 <= x + 13 < 50 and 25 <= y + 21 < 35
            i = 4 * (y * 50 + x)
            if b[i:i + 4] != (a[i:i + 4] if inside else b'\0\0\0\0'):
                wrong += 1
    check(('selection', 'clipped-pixels-wrong'), wrong, 0)
scene.image.delete()

# A second call on the same layer: a layer of its own, the same cells, as a fresh process.
image = load(RGBA)
source = image.get_layers()[0]
first = render_case('second-call-1', image, source, 60, 3)
second = render_case('second-call-2', image, source, 60, 3, name='shardweave #1')
if first and second:
    check(('second-call', 'same-pixels'), raw(first) == raw(second), True)
image.delete()

# ---- a cancelled progress: GIMP ends the plug-in process. The driver kills it once
# it has run for half a second, long before it can have read and painted 48 megapixels.

scene = Scene(8000, 6000)
source = scene.layer('big', 8000, 6000, alpha=False)
before = hash(raw(source))
open(work + 'kill-request', 'w').close()
status, message = call(scene.image, [source], nb_cell=1000000, min_size=3)
check(('cancelled', 'status'), status != SUCCESS, True)
check(('cancelled', 'layers'), [l.get_name() for l in scene.image.get_layers()], ['big'])
check(('cancelled', 'source-unchanged'), hash(raw(source)), before)
scene.image.delete()
scene = Scene(30, 20)
render_case('after-cancel', scene.image, scene.layer('bg', 30, 20, alpha=False), 10, 3)
scene.image.delete()

# ---- refusals: a calling error naming what was given, and nothing added

def refusal(label, image, drawables, contains):
    before = len(image.get_layers())
    status, message = call(image, drawables)
    check((label, 'status'), status, Gimp.PDBStatusType.CALLING_ERROR)
    check((label, 'message'), contains in (message or ''), True)
    say('message', label, repr(message))
    check((label, 'layers'), len(image.get_layers()), before)

scene = Scene(30, 20)
a = scene.layer('a', 30, 20, alpha=False)
b = scene.layer('b', 30, 20, alpha=True)
refusal('two-drawables', scene.image, [a, b], 'given 2 drawables')
refusal('no-drawable', scene.image, [], 'given 0 drawables')
mask = b.create_mask(Gimp.AddMaskType.WHITE)
b.add_mask(mask)
refusal('layer-mask', scene.image, [mask], 'a layer mask')
channel = Gimp.Channel.new(scene.image, 'channel', 30, 20, 50.0, Gegl.Color.new('black'))
scene.image.insert_channel(channel, None, 0)
refusal('channel', scene.image, [channel], 'a channel')
other = Scene(30, 20)
stranger = other.layer('elsewhere', 30, 20, alpha=False)
refusal('layer-of-another-image', scene.image, [stranger], 'of the image it is given')
other.image.delete()
scene.image.delete()

image = load(SAMPLE)
image.convert_indexed(Gimp.ConvertDitherType.NONE, Gimp.ConvertPaletteType.GENERATE, 16, False, False, '')
refusal('indexed', image, [image.get_layers()[0]], 'an indexed layer')
image.delete()

say('done', failures)
out.close()
