# Runs beside the GUI that gui.sh drives: makes the image, then waits for each step the
# driver finishes and checks in GIMP what it left (the effect, its values, the pixels).
import os
import time

exec(open(test_dir + 'common.py').read())


def wait_for(name, seconds=120):
    for _ in range(seconds * 10):
        if os.path.exists(work + name):
            return True
        time.sleep(0.1)
    say('FAIL waiting for the driver to finish ' + name)
    return False


def effect_values(layer):
    filters = layer.get_filters()
    if [f.get_operation_name() for f in filters] != [OP]:
        return None
    config = filters[0].get_config()
    return config.get_property('nb-cell'), config.get_property('min-size')


rgb = Kind(False, False, 'u8', False)
W, H = 240, 180
image, bottom = new_image(rgb, W, H, seed=21)
bottom.set_name('bottom')
top = add_layer(image, rgb, 'top', W, H, seed=22)
image.set_selected_layers([top])
image.clean_all()
save_raw('top-src', read(top, rgb.format))
save_raw('bottom-src', read(bottom, rgb.format))
Gimp.Display.new(image)
Gimp.displays_flush()
say('ready 1')

# The driver opened Filters > Blur > Shardweave..., set 40 cells, saw the preview and pressed OK.
if wait_for('go-2'):
    values = effect_values(top)
    check(values == (40, 3), 'OK keeps the filter as an effect of the layer, with the values shown: %r' % (values,))
    check(read(top, rgb.format) == open(work + 'top-src.raw', 'rb').read(), "the layer's own pixels are unchanged")
    save_raw('top-effect-src', open(work + 'top-src.raw', 'rb').read())
    save_raw('top-effect', read(Gimp.Layer.new_from_visible(image, image, 'visible'), "R'G'B'A u8"))
    compare('top-effect', W, H, 3, 4, 40, 3, 'tail=ff')
    top.set_visible(False)
    image.set_selected_layers([bottom])
    Gimp.displays_flush()
    say('ready 2')

# The driver pressed Ctrl+F in the image window: the same filter with the same values
# on the selected layer, as GIMP repeats its own filters.
if wait_for('go-3'):
    source = open(work + 'bottom-src.raw', 'rb').read()
    for _ in range(200):
        values = effect_values(bottom)
        if values is not None or read(bottom, rgb.format) != source:
            break
        time.sleep(0.1)
    say('info Ctrl+F left %s' % ('an effect with %r' % (values,) if values else 'the filter merged'))
    save_raw('bottom-repeat-src', source)
    save_raw('bottom-repeat', read(Gimp.Layer.new_from_visible(image, image, 'visible'), "R'G'B'A u8"))
    compare('bottom-repeat', W, H, 3, 4, 40, 3, 'tail=ff')
    image.clean_all()
say('done')
