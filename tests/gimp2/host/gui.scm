; Runs in the GIMP GUI under a window manager, driven by gui.sh in this order:
; 1. A call on a 48-megapixel image, whose progress window gui.sh cancels at once:
;    GIMP kills the plug-in, and the image must be as it was: one layer, not dirty
;    (every undo step dirties the image, so a clean one has none added).
; 2. A call on the same image during which gui.sh waits for the image window to show a
;    second layer and then cancels any progress window still open: by then none may be
;    left, so the layer the call adds is whole, opaque everywhere.
; 3. A 48-megapixel image in a window of its own, on which gui.sh runs the filter twice from
;    the image window's Search Actions, as a user does, so that the progress shows in the
;    window's status bar: the first run with a million cells, whose status-bar Cancel gui.sh
;    presses mid-pass (the image must stay as it was: one layer, not dirty), the second with
;    100 cells, pressed again the moment the second layer shows (the layer must be whole).
;    The script hands over to gui.sh and waits for it through two named pipes.
; 4. A call on a small image, compared with the engine's pixels: GIMP still runs it.
; 5. An image in a window of its own for gui.sh's dialog check, then the results.
(load (string-append test-dir "lib.scm"))

(define (dirty? img) (= (car (gimp-image-is-dirty img)) 1))
(define (alpha-mean layer) (car (gimp-drawable-histogram layer HISTOGRAM-ALPHA 0.0 1.0)))

(let* ((g (new-rgb 8000 6000)) (img (car g)) (bg (cadr g)))
  (plug-in-plasma RUN-NONINTERACTIVE img bg 7 2.5)
  (define display (car (gimp-display-new img)))
  (gimp-image-clean-all img)
  (say 'stage 'cancel-early)
  (check 'cancel-early-reply
         (guarded (lambda () (gimp-plugin-shardweave RUN-NONINTERACTIVE img bg 1000000 3)))
         '(ok (#f)))                        ; cancelled
  (check 'cancel-early-layers (map (lambda (l) (car (gimp-item-get-name l))) (layers img)) '("bg"))
  (check 'cancel-early-dirty (dirty? img) #f)
  (say 'stage 'cancel-late)
  (check 'cancel-late-reply
         (guarded (lambda () (gimp-plugin-shardweave RUN-NONINTERACTIVE img bg 100 3)))
         '(ok (#t)))
  (check 'cancel-late-layers (map (lambda (l) (car (gimp-item-get-name l))) (layers img))
         '("shardweave" "bg"))
  (check 'cancel-late-opaque (alpha-mean (car (layers img))) 255.0)
  (gimp-display-delete display))          ; the image goes with its only display

; The turn passes to gui.sh with the image's id and comes back when gui.sh is done.
(define (hand-over img)
  (let ((to (open-output-file (string-append work-dir "to-driver"))))
    (write img to) (close-output-port to))
  (let* ((from (open-input-file (string-append work-dir "from-driver"))) (answer (read from)))
    (close-input-port from)
    answer))

(let* ((g (new-rgb 8000 6000)) (img (car g)) (bg (cadr g)))
  (plug-in-plasma RUN-NONINTERACTIVE img bg 7 2.5)
  (define display (car (gimp-display-new img)))
  (gimp-image-clean-all img)
  (say 'stage 'statusbar-early)
  (store-record 1000000 3)                  ; the dialog starts from these
  (hand-over img)
  (check 'statusbar-early-layers (map (lambda (l) (car (gimp-item-get-name l))) (layers img)) '("bg"))
  (check 'statusbar-early-dirty (dirty? img) #f)
  (say 'stage 'statusbar-late)
  (store-record 100 3)
  (hand-over img)
  (check 'statusbar-late-layers (map (lambda (l) (car (gimp-item-get-name l))) (layers img))
         '("shardweave" "bg"))
  (check 'statusbar-late-opaque (alpha-mean (car (layers img))) 255.0)
  (gimp-display-delete display))

(say 'stage 'afterwards)
(let* ((img (load-png (string-append test-dir "rgba64x48.png")))
       (src (car (gimp-image-get-active-drawable img))))
  (check 'afterwards-reply
         (guarded (lambda () (gimp-plugin-shardweave RUN-NONINTERACTIVE img src 100 3))) '(ok (#t)))
  (save-layer img src (string-append work-dir "afterwards-src.png"))
  (save-layer img (car (layers img)) (string-append work-dir "afterwards.png"))
  (say 'compare "afterwards" 100 3)
  (gimp-image-delete img))

; For the dialog: gui.sh opens it from this image's window.
(let* ((g (new-rgb 300 200)) (img (car g)))
  (plug-in-plasma RUN-NONINTERACTIVE img (cadr g) 3 2.5)
  (gimp-display-new img)
  (gimp-image-clean-all img))
(finish)
