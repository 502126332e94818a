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

; Where the layer lands. The result must cover its source: the source's offsets and size,
; the source's group, and the source's place in it (the source one below), or right
; below a floating selection, which GIMP keeps on top; and the engine's pixels.
(define (stack-of img parent)               ; top first
  (if (= parent -1) (layers img) (vector->list (cadr (gimp-item-get-children parent)))))
(define (index-of x xs)
  (let loop ((xs xs) (i 0)) (cond ((null? xs) #f) ((= (car xs) x) i) (else (loop (cdr xs) (+ i 1))))))
(define (placement-case label img src nb ms)
  (let* ((parent (car (gimp-item-get-parent src)))
         (position (car (gimp-image-get-item-position img src)))
         (floating (= (car (gimp-layer-is-floating-sel src)) 1))
         (before (stack-of img parent))
         (w (car (gimp-drawable-width src))) (h (car (gimp-drawable-height src))))
    (save-layer img src (string-append work-dir label "-src.png"))
    (check (list label 'reply)
           (guarded (lambda () (gimp-plugin-shardweave RUN-NONINTERACTIVE img src nb ms))) '(ok (#t)))
    (let* ((after (stack-of img parent))
           (at (if floating 1 position))
           (new (list-ref after at)))
      (check (list label 'siblings) (length after) (+ (length before) 1))
      ; GIMP makes names unique: the second result is "shardweave #1".
      (check (list label 'new-layer) (cons (substring (car (describe img new)) 0 10) (cdr (describe img new)))
             (list "shardweave" RGBA-IMAGE w h 100.0 0 at))
      (check (list label 'parent) (car (gimp-item-get-parent new)) parent)
      (check (list label 'offsets) (gimp-drawable-offsets new) (gimp-drawable-offsets src))
      (check (list label 'source-position) (index-of src after) (if floating 0 (+ position 1)))
      (check (list label 'others-kept) (filter-out new after) before)
      (save-layer img new (string-append work-dir label ".png"))
      (save-layer img src (string-append work-dir label "-src-after.png")))
    (say 'compare label nb ms)))
(define (filter-out x xs) (cond ((null? xs) '()) ((= (car xs) x) (cdr xs)) (else (cons (car xs) (filter-out x (cdr xs))))))

; A layer of its own content, w x h at (x, y), inserted into parent at position.
(define (plasma-layer img name w h x y parent position)
  (let ((l (car (gimp-layer-new img w h RGBA-IMAGE name 100 LAYER-MODE-NORMAL))))
    (gimp-image-insert-layer img l parent position)
    (gimp-layer-set-offsets l x y)
    (plug-in-plasma RUN-NONINTERACTIVE img l 3 2.5)
    l))

(let* ((g (new-rgb 120 90)) (img (car g)))
  (plug-in-plasma RUN-NONINTERACTIVE img (cadr g) 1 2.5)
  (let ((moved (plasma-layer img "moved" 50 40 30 20 0 0)))
    (placement-case "smaller-and-moved" img moved 30 0))
  (let ((hanging (plasma-layer img "hanging" 70 50 -15 -10 0 0)))
    (placement-case "partly-off-canvas" img hanging 30 0))
  ; Not the active layer: the active one is on top, the source two below it.
  (let ((low (plasma-layer img "low" 60 45 7 9 0 2)))
    (gimp-image-set-active-layer img (car (layers img)))
    (placement-case "not-active" img low 25 1))
  (gimp-fonts-refresh)  ; the fonts load in the background; a text layer needs them now
  (let ((text (car (gimp-text-fontname img -1 17 11 "Shard" 0 TRUE 24 PIXELS "Sans"))))
    (placement-case "text" img text 20 0))
  ; Inside a group, between two other members, the group itself not at the top.
  (let ((group (car (gimp-layer-group-new img))))
    (gimp-image-insert-layer img group 0 1)
    (plasma-layer img "member-below" 40 30 2 3 group 0)
    (let ((member (plasma-layer img "member" 55 35 11 13 group 0)))
      (plasma-layer img "member-above" 30 30 40 40 group 0)
      (placement-case "in-group" img member 30 2))
    ; The group itself: its composite is read, and the result goes above it, outside.
    (placement-case "a-group" img group 25 0))
  (gimp-image-delete img))

(let* ((g (new-rgb 120 90)) (img (car g)) (bg (cadr g)))
  (plug-in-plasma RUN-NONINTERACTIVE img bg 1 2.5)
  (gimp-image-select-rectangle img CHANNEL-OP-REPLACE 10 10 40 30)
  (let ((floating (car (gimp-selection-float bg 25 17))))
    (placement-case "floating" img floating 20 0))
  (gimp-image-delete img))

; Above a megapixel the pass shares the work among the machine's cores; the pixels must
; not change. Many cells and many dissolved ones, so that every stage is shared.
(let* ((g (new-rgb 1600 1000)) (img (car g)) (bg (cadr g)))
  (plug-in-plasma RUN-NONINTERACTIVE img bg 11 4.0)
  (placement-case "threads-many-cells" img bg 20000 3)
  (placement-case "threads-dissolved" img bg 3000 400)
  (gimp-image-delete img))
(finish)
