; Non-interactive, last-values and other run modes in the real GIMP, headless.
; Writes each result layer to work-dir as <label>.png beside its source <label>-src.png
; and a "compare <label> <nb_cell> <min_size>" line that the driver checks pixel by pixel.
(load (string-append test-dir "lib.scm"))

(define sample (string-append test-dir "../../../samples/sample.png"))
(define rgba (string-append test-dir "rgba64x48.png"))

; Runs the procedure on a fresh copy of file, checks the layer stack, saves source and
; result. convert, when given, changes the image's precision before the call and back after.
(define (render-case label file mode nb ms expect-nb expect-ms . convert)
  (let* ((img (load-png file))
         (src (car (gimp-image-get-active-drawable img)))
         (src-file (string-append work-dir label "-src.png"))
         (out-file (string-append work-dir label ".png")))
    (save-layer img src src-file)
    (if (pair? convert) (gimp-image-convert-precision img (car convert)))
    (check (list label 'reply) (guarded (lambda () (gimp-plugin-shardweave mode img src nb ms)))
           '(ok (#t)))
    (if (pair? convert) (gimp-image-convert-precision img PRECISION-U8-GAMMA))
    (let ((all (layers img)) (w (car (gimp-image-width img))) (h (car (gimp-image-height img))))
      (check (list label 'layers) (length all) 2)
      (check (list label 'new-layer) (describe img (car all)) (list "shardweave" RGBA-IMAGE w h 100.0 0 0))
      (check (list label 'source-below) (car (gimp-image-get-item-position img src)) 1)
      (save-layer img (car all) out-file)
      (save-layer img src (string-append work-dir label "-src-after.png")))
    (say 'compare label expect-nb expect-ms)
    (gimp-image-delete img)))

; Registration as the procedural database reports it.
(check 'proc-info (gimp-procedural-db-proc-info "gimp-plugin-shardweave")
       (list "Shardweave filter"
             "The Shardweave filter does:\n1 - select random point from bitmap image\n2 - computing the Voronoi diagram\n3 - filling each cell with corresponding sample's color"
             "Belvoq" "Belvoq" "31/03/2005" 1 5 0))  ; 1: a plug-in procedure
(check 'params
       (map (lambda (i) (gimp-procedural-db-proc-arg "gimp-plugin-shardweave" i)) '(0 1 2 3 4))
       (list (list PDB-INT32 "run-mode" "Interactive, non-interactive")
             (list PDB-IMAGE "image" "Input image")
             (list PDB-DRAWABLE "drawable" "Input drawable")
             (list PDB-INT32 "nb-cell" "Number of cells")
             (list PDB-INT32 "min-size" "Minimum number of points in each cell")))
(let ((q (gimp-plugins-query "shardweave")))
  (check 'menu-path (list-ref q 1) '("<Image>/Filters/Blur/Shardweave..."))
  (check 'image-types (list-ref q 7) '("RGB*")))

; Nothing stored yet: last values are the defaults.
(render-case "last-vals-empty" sample RUN-WITH-LAST-VALS 7 7 100 3)
(render-case "rgb" sample RUN-NONINTERACTIVE 40 0 40 0)
(render-case "rgba" rgba RUN-NONINTERACTIVE 100 3 100 3)
(store-record 250 10)
(render-case "noninteractive-ignores-store" sample RUN-NONINTERACTIVE 40 0 40 0)
(render-case "last-vals-stored" sample RUN-WITH-LAST-VALS 7 7 250 10)
(render-case "run-mode-3" sample 3 7 7 100 3)
(render-case "run-mode-minus-1" sample -1 7 7 100 3)
(render-case "u16" sample RUN-NONINTERACTIVE 100 3 100 3 PRECISION-U16-GAMMA)
(render-case "float" sample RUN-NONINTERACTIVE 100 3 100 3 PRECISION-FLOAT-GAMMA)
(finish)
