# Under an address-space limit: a render the estimate refuses leaves the layer as it was
# and GIMP keeps running, so that the next render works.
exec(open(test_dir + 'common.py').read())

rgb = Kind(False, False, 'u8', False)
image, layer = new_image(rgb, 40, 30, seed=3)
source = read(layer, rgb.format)
layer.merge_filter(new_filter(layer, 2000000000, 3))
check(read(layer, rgb.format) == source, 'a refused render passes the layer through')
save_raw('after-src', source)
layer.merge_filter(new_filter(layer, 20, 3))
save_raw('after', read(layer, rgb.format))
compare('after', 40, 30, 3, 3, 20, 3)
image.delete()
say('done')
