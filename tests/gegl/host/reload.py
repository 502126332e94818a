# A new GIMP start: the effect saved by filters.py, read back with its values, renders
# the same mosaic; a value changed through the filter's config renders the new one.
exec(open(test_dir + 'common.py').read())

image = Gimp.file_load(Gimp.RunMode.NONINTERACTIVE, Gio.File.new_for_path(work + 'effect.xcf'))
layer = image.get_layers()[0]
filters = layer.get_filters()
if check([f.get_operation_name() for f in filters] == [OP], 'the reloaded layer has the effect'):
    config = filters[0].get_config()
    values = (config.get_property('nb-cell'), config.get_property('min-size'))
    check(values == (37, 2), 'the effect keeps its values: %r' % (values,))
    save_raw('reloaded-src', open(work + 'effect-src.raw', 'rb').read())
    save_raw('reloaded', read(Gimp.Layer.new_from_visible(image, image, 'visible'), "R'G'B'A u8"))
    compare('reloaded', 72, 54, 3, 4, 37, 2, 'tail=ff')
    config.set_property('nb-cell', 90)
    filters[0].update()
    save_raw('changed-src', open(work + 'effect-src.raw', 'rb').read())
    save_raw('changed', read(Gimp.Layer.new_from_visible(image, image, 'visible'), "R'G'B'A u8"))
    compare('changed', 72, 54, 3, 4, 90, 2, 'tail=ff')
image.delete()
say('done')
