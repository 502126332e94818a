; Helpers shared by the host test scripts. Needs result-file defined before loading.
(define out (open-output-file result-file))
(define (say . xs) (for-each (lambda (x) (write x out) (display " " out)) xs) (newline out))
(define last-error #f)
(define (*error-hook* . args) (set! last-error args) (apply throw args))
(define (guarded thunk)                     ; -> (ok <return list>) or (error "<message>")
  (set! last-error #f)
  (let ((r (catch 'failed (thunk))))
    (if (eq? r 'failed) (list 'error (car last-error)) (list 'ok r))))
(define (new-rgb w h)                       ; -> (image layer)
  (let* ((img (car (gimp-image-new w h RGB)))
         (lay (car (gimp-layer-new img w h RGB-IMAGE "bg" 100 LAYER-MODE-NORMAL))))
    (gimp-image-insert-layer img lay 0 -1)
    (list img lay)))
(define (load-png f) (car (gimp-file-load RUN-NONINTERACTIVE f f)))
(define (layers img) (vector->list (cadr (gimp-image-get-layers img))))   ; top first
(define (describe img l)                    ; name type w h opacity mode position
  (list (car (gimp-item-get-name l)) (car (gimp-drawable-type l))
        (car (gimp-drawable-width l)) (car (gimp-drawable-height l))
        (car (gimp-layer-get-opacity l)) (car (gimp-layer-get-mode l))
        (car (gimp-image-get-item-position img l))))
(define (px d x y) (cadr (gimp-drawable-get-pixel d x y)))              ; #(r g b a)
(define (le32 n) (let ((u (if (< n 0) (+ n 4294967296) n)))
  (list (modulo u 256) (modulo (quotient u 256) 256)
        (modulo (quotient u 65536) 256) (quotient u 16777216))))
(define (store-record nb ms)                ; FilterValues as two little-endian int32
  (gimp-procedural-db-set-data "gimp_plugin_shardweave" 8
                               (list->vector (append (le32 nb) (le32 ms)))))
(define (save-layer img layer file) (file-png-save-defaults RUN-NONINTERACTIVE img layer file file))
