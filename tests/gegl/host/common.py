# Shared by the batch scripts that GIMP 3 runs: images filled with known pixels, the
# filter applied as a script applies it, raw reads in the drawable's own format, and
# the results file that the driver reads.
import random

import gi
gi.require_version('Gimp', '3.0')
gi.require_version('Gegl', '0.4')
from gi.repository import Gegl, Gimp, Gio

OP = 'shardweave:mosaic'
results = open(work + 'results.txt', 'a')


def say(line):
    results.write(line + '\n')
    results.flush()


def check(ok, what):
    say(('PASS ' if ok else 'FAIL ') + what)
    return ok


TYPE_BYTES = {'u8': 1, 'u16': 2, 'half': 2, 'float': 4, 'double': 8}
PRECISIONS = {
    ('u8', False): Gimp.Precision.U8_NON_LINEAR, ('u8', True): Gimp.Precision.U8_LINEAR,
    ('u16', False): Gimp.Precision.U16_NON_LINEAR, ('u16', True): Gimp.Precision.U16_LINEAR,
    ('half', False): Gimp.Precision.HALF_NON_LINEAR, ('half', True): Gimp.Precision.HALF_LINEAR,
    ('float', False): Gimp.Precision.FLOAT_NON_LINEAR, ('float', True): Gimp.Precision.FLOAT_LINEAR,
    ('double', False): Gimp.Precision.DOUBLE_NON_LINEAR, ('double', True): Gimp.Precision.DOUBLE_LINEAR,
}


class Kind:
    """A layer's pixel format: grey or RGB, with or without alpha, a channel type, linear or perceptual."""

    def __init__(self, grey, alpha, channel, linear):
        self.grey, self.alpha, self.channel, self.linear = grey, alpha, channel, linear
        model = ('Y' if grey else 'RGB') if linear else ("Y'" if grey else "R'G'B'")
        self.model = model + ('A' if alpha else '')
        self.format = self.model + ' ' + channel
        self.channels = (1 if grey else 3) + (1 if alpha else 0)
        self.bytes = self.channels * TYPE_BYTES[channel]
        self.base = Gimp.ImageBaseType.GRAY if grey else Gimp.ImageBaseType.RGB
        self.layer_type = ((Gimp.ImageType.GRAYA_IMAGE if alpha else Gimp.ImageType.GRAY_IMAGE) if grey
                           else (Gimp.ImageType.RGBA_IMAGE if alpha else Gimp.ImageType.RGB_IMAGE))
        self.precision = PRECISIONS[(channel, linear)]


def rect(x, y, w, h):
    return Gegl.Rectangle.new(x, y, w, h)


def read(drawable, fmt):
    w, h = drawable.get_width(), drawable.get_height()
    return bytes(drawable.get_buffer().get(rect(0, 0, w, h), 1.0, fmt, Gegl.AbyssPolicy.NONE))


def new_image(kind, w, h, canvas=None, offsets=(0, 0), seed=1):
    """An image holding one layer "source" of w x h random values, 16 bits of them a
    channel, so that wide formats do not hold only multiples of 257."""
    cw, ch = canvas or (w, h)
    image = Gimp.Image.new_with_precision(cw, ch, kind.base, kind.precision)
    layer = add_layer(image, kind, 'source', w, h, seed)
    layer.set_offsets(*offsets)
    return image, layer


def add_layer(image, kind, name, w, h, seed):
    """A layer of random values on top of the image's stack."""
    layer = Gimp.Layer.new(image, name, w, h, kind.layer_type, 100.0, Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    rng = random.Random(seed)
    values = bytes(rng.getrandbits(8) for _ in range(w * h * kind.channels * 2))
    buffer = layer.get_buffer()
    buffer.set(rect(0, 0, w, h), kind.model + ' u16', values)
    buffer.flush()
    del buffer
    layer.update(0, 0, w, h)
    # A mosaic of a flat layer would match any cells.
    pixels = read(layer, kind.format)
    distinct = len(set(pixels[i:i + kind.bytes] for i in range(0, len(pixels), kind.bytes)))
    check(distinct > min(w * h, 256) // 2, '%s: the layer holds %d different pixels' % (name, distinct))
    return layer


def new_filter(drawable, nb_cell, min_size):
    f = Gimp.DrawableFilter.new(drawable, OP, 'Shardweave')
    config = f.get_config()
    config.set_property('nb-cell', nb_cell)
    config.set_property('min-size', min_size)
    f.update()
    return f


def save_raw(label, data):
    with open(work + label + '.raw', 'wb') as out:
        out.write(data)


def compare(label, w, h, source_bytes, result_bytes, nb_cell, min_size, *extra):
    """Asks the driver to check label.raw against the engine's cells over label-src.raw."""
    say(' '.join(str(v) for v in ('compare', label, w, h, source_bytes, result_bytes, nb_cell, min_size) + extra))


def properties(layer):
    x, y = layer.get_offsets()[1:]
    return (layer.get_name(), layer.get_width(), layer.get_height(), x, y, layer.get_opacity(),
            layer.get_mode(), layer.get_visible(), layer.has_alpha(), layer.is_gray())
