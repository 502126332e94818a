; One GIMP run: a photo-like RGB image of 4000 x 3000 and one of 8000 x 6000, then on
; each, rounds of one call of every contender: the bare transfer (pixel regions), the
; lean transfer (tiles), the filter with 100 cells, and GIMP's plug-in-mosaic. The order
; rotates from round to round, so no contender always runs after the same one. A call is
; timed until GIMP answers the next request, so work GIMP does after the plug-in has
; replied counts to the call that caused it. Writes "<size> <name> <seconds>" per call
; to result-file; the first round warms up and is not written.
(define out (open-output-file result-file))
(define (layers-of image) (vector->list (cadr (gimp-image-get-layers image))))   ; top first
(define (micros)
  (let ((t (gettimeofday))) (+ (* (car t) 1000000) (cadr t))))

(define (bench width height)
  (let* ((image (car (gimp-image-new width height RGB)))
         (layer (car (gimp-layer-new image width height RGB-IMAGE "photo" 100 LAYER-MODE-NORMAL)))
         (size (string-append (number->string (quotient (* width height) 1000000)) "MP")))
    (gimp-image-undo-disable image)
    (gimp-image-insert-layer image layer 0 -1)
    (plug-in-plasma RUN-NONINTERACTIVE image layer 7 2.5)
    ; plug-in-mosaic paints its drawable in place: it gets a copy of the photo, made
    ; before the clock starts. The others add a layer. Either way the top layer goes
    ; afterwards, and every call starts from the same image.
    (define (copy-of-photo)
      (let ((copy (car (gimp-layer-copy layer FALSE))))
        (gimp-image-insert-layer image copy 0 0)
        copy))
    (define contenders
      (list (list "transfer" (lambda () layer)
                  (lambda (d) (plug-in-shardweave-bare-transfer RUN-NONINTERACTIVE image d)))
            (list "lean" (lambda () layer)
                  (lambda (d) (plug-in-shardweave-lean-transfer RUN-NONINTERACTIVE image d)))
            (list "shardweave" (lambda () layer)
                  (lambda (d) (gimp-plugin-shardweave RUN-NONINTERACTIVE image d 100 3)))
            (list "mosaic" copy-of-photo
                  (lambda (d) (plug-in-mosaic RUN-NONINTERACTIVE image d
                                              15 15 1 0.65 TRUE 135 0.2 TRUE TRUE 0 0 0)))))
    (define (timed entry keep)
      (let* ((drawable ((cadr entry))) (start (micros)))
        ((caddr entry) drawable)
        (gimp-image-width image)            ; GIMP has done what the call left it to do
        (let ((seconds (/ (- (micros) start) 1000000.0)))
          (when keep
            (display size out) (display " " out) (write (car entry) out) (display " " out)
            (write seconds out) (newline out))))
      (gimp-image-remove-layer image (car (layers-of image)))
      (gimp-image-set-active-layer image layer))
    (define (rotate xs k) (if (= k 0) xs (rotate (append (cdr xs) (list (car xs))) (- k 1))))
    (let loop ((round 0))
      (when (<= round rounds)
        (for-each (lambda (entry) (timed entry (> round 0)))
                  (rotate contenders (modulo round (length contenders))))
        (loop (+ round 1))))
    (gimp-image-delete image)))

(bench 4000 3000)
(bench 8000 6000)
(write 'done out)
(newline out)
(close-output-port out)
