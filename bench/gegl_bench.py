# Run by gegl_bench.sh in one headless GIMP 3: renders shardweave:mosaic over an
# 8000 x 6000 RGB u8 layer, merged as OK merges it, and writes each round's seconds.
import os
import time

import gi
gi.require_version('Gimp', '3.0')
gi.require_version('Gegl', '0.4')
from gi.repository import Gegl, Gimp

W, H = 8000, 6000
out = open(work + 'results.txt', 'w')
image = Gimp.Image.new(W, H, Gimp.ImageBaseType.RGB)
image.undo_disable()
source = Gimp.Layer.new(image, 'source', W, H, Gimp.ImageType.RGB_IMAGE, 100.0, Gimp.LayerMode.NORMAL)
image.insert_layer(source, None, 0)
buffer = source.get_buffer()
buffer.set(Gegl.Rectangle.new(0, 0, W, H), "R'G'B' u8", os.urandom(W * H * 3))
buffer.flush()
del buffer
for i in range(rounds + 1):
    layer = source.copy()
    image.insert_layer(layer, None, 0)
    f = Gimp.DrawableFilter.new(layer, 'shardweave:mosaic', 'Shardweave')
    config = f.get_config()
    config.set_property('nb-cell', 1000)
    config.set_property('min-size', 3)
    f.update()
    t0 = time.perf_counter()
    layer.merge_filter(f)
    seconds = time.perf_counter() - t0
    # The first round also pays for the first use of the operation; it is not counted.
    if i > 0:
        out.write('render %.4f\n' % seconds)
    image.remove_layer(layer)
out.write('done\n')
out.close()
image.delete()
