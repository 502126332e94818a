; Interactive runs in the GIMP GUI: every call opens the dialog, which dialog.sh answers
; case by case in this same order. Writes each result layer to work-dir as <label>.png
; beside its source <label>-src.png and a "compare <label> <nb_cell> <min_size>" line.
(load (string-append test-dir "lib.scm"))

(define rgba (string-append test-dir "rgba64x48.png"))

; A fresh copy of the 64 x 48 fixture for 'full (bound 341 at min_size 3), or its
; top-left n x n corner for size n.
(define (fixture size)
  (let ((img (load-png rgba)))
    (if (number? size) (gimp-image-crop img size size 0 0))
    img))

; One interactive call; when expect-nb is a number the call must add the layer rendered
; with expect-nb and expect-ms, else it must reply expect-reply and add nothing.
(define (dialog-case label size expect-reply expect-nb expect-ms)
  (let* ((img (fixture size))
         (src (car (gimp-image-get-active-drawable img)))
         (reply (guarded (lambda () (gimp-plugin-shardweave RUN-INTERACTIVE img src 0 0))))
         (all (layers img)))
    (say 'reply label reply)
    (if (number? expect-nb)
        (begin
          (check (list label 'reply) reply expect-reply)
          (check (list label 'layers) (length all) 2)
          (check (list label 'new-layer) (car (gimp-item-get-name (car all))) "shardweave")
          (save-layer img src (string-append work-dir label "-src.png"))
          (save-layer img (car all) (string-append work-dir label ".png"))
          (say 'compare label expect-nb expect-ms))
        (begin
          (check (list label 'reply) (if (expect-reply reply) 'as-expected reply) 'as-expected)
          (check (list label 'layers) (length all) 1)))
    (gimp-image-delete img)))

(define (cancelled? reply) (equal? reply '(ok (#f))))
(define (ends-with? s tail)
  (let ((n (string-length s)) (m (string-length tail)))
    (and (>= n m) (string=? (substring s (- n m) n) tail))))
(define (no-cell-refusal? reply)
  (and (eq? (car reply) 'error)
       (ends-with? (cadr reply)
                   (string-append "failed on invalid input arguments: Shardweave needs at "
                                  "least 1 cell; the number of cells is 0."))))

; The rows start from the record: 100 and 3 when nothing is stored.
(dialog-case "typed" 'full '(ok (#t)) 57 5)
(dialog-case "untouched" 'full '(ok (#t)) 100 3)      ; the typed values were not kept
(dialog-case "cancel" 'full cancelled? #f #f)
(dialog-case "escape" 'full cancelled? #f #f)
(dialog-case "close" 'full cancelled? #f #f)
(store-record 120 5)                   ; bound (48 / 5) * (64 / 5) = 122
(dialog-case "stored" 'full '(ok (#t)) 120 5)
; Starting values outside a row's bounds: the row shows them clamped, and OK renders that.
(store-record 100 3)
(dialog-case "w20-untouched" 20 '(ok (#t)) 44 3)
(dialog-case "w20-typed-500" 20 '(ok (#t)) 44 3)
; The bound 9 lies below the row's lower end 10: the row shows 9.
(dialog-case "w9-untouched" 9 '(ok (#t)) 9 3)
(store-record 100 -3)
(dialog-case "w20-min-size-minus-3" 20 '(ok (#t)) 44 3)
; min_size 0 gives the bound 0, so the cell-count row shows 0: the call is refused with
; its calling error, and no layer is added.
(store-record 100 0)
(dialog-case "zero-cells" 'full no-cell-refusal? #f #f)
(finish)
(gimp-quit 1)
