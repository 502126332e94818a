; Bad input in the real GIMP, headless: each call is refused with its message, the image
; keeps the layers it had, and a good call afterwards still renders.
(load (string-append test-dir "lib.scm"))

(define (contains? s part)
  (let ((n (string-length s)) (m (string-length part)))
    (let loop ((i 0))
      (cond ((> (+ i m) n) #f)
            ((string=? (substring s i (+ i m)) part) #t)
            (else (loop (+ i 1)))))))

(define calling-error "failed on invalid input arguments: ")
(define (items img) (list (layers img) (vector->list (cadr (gimp-image-get-channels img)))))

; thunk must fail with the kind of error and the message given, and leave img as it was.
(define (refusal label img thunk kind text)
  (let* ((before (items img))
         (r (guarded thunk)))
    (check (list label 'reply)
           (if (and (eq? (car r) 'error) (contains? (cadr r) (string-append kind text))) 'refused r)
           'refused)
    (check (list label 'layers) (items img) before)))

(define (image-of type w h)                 ; -> (image layer) of a base type
  (let* ((img (car (gimp-image-new w h type)))
         (lay (car (gimp-layer-new img w h (if (= type GRAY) GRAY-IMAGE RGB-IMAGE) "bg" 100
                                   LAYER-MODE-NORMAL))))
    (gimp-image-insert-layer img lay 0 -1)
    (list img lay)))

(define not-rgb "Shardweave needs an RGB or RGBA layer; this drawable is ")

(let* ((g (image-of GRAY 8 6)) (img (car g)) (lay (cadr g)))
  (refusal "grayscale" img (lambda () (gimp-plugin-shardweave RUN-NONINTERACTIVE img lay 10 3))
           calling-error (string-append not-rgb "grayscale."))
  (gimp-layer-add-alpha lay)
  (refusal "grayscale-alpha" img (lambda () (gimp-plugin-shardweave RUN-NONINTERACTIVE img lay 10 3))
           calling-error (string-append not-rgb "grayscale."))
  (gimp-image-delete img))

(let* ((g (new-rgb 8 6)) (img (car g)) (lay (cadr g)))
  (gimp-image-convert-indexed img 0 0 4 FALSE FALSE "")   ; no dither, generated palette
  (refusal "indexed" img (lambda () (gimp-plugin-shardweave RUN-NONINTERACTIVE img lay 10 3))
           calling-error (string-append not-rgb "indexed."))
  (gimp-image-delete img))

(let* ((g (new-rgb 8 6)) (img (car g)) (lay (cadr g))
       (mask (car (gimp-layer-create-mask lay 0)))                      ; white
       (channel (car (gimp-channel-new img 8 6 "channel" 50 '(0 0 0)))))
  (gimp-layer-add-mask lay mask)
  (gimp-image-insert-channel img channel 0 0)
  (refusal "layer-mask" img (lambda () (gimp-plugin-shardweave RUN-NONINTERACTIVE img mask 10 3))
           calling-error (string-append not-rgb "a layer mask."))
  (refusal "channel" img (lambda () (gimp-plugin-shardweave RUN-NONINTERACTIVE img channel 10 3))
           calling-error (string-append not-rgb "a channel."))
  (refusal "drawable-minus-1" img (lambda () (gimp-plugin-shardweave RUN-NONINTERACTIVE img -1 10 3))
           calling-error "Shardweave needs a drawable; -1 is not one.")
  (refusal "nb-cell-0" img (lambda () (gimp-plugin-shardweave RUN-NONINTERACTIVE img lay 0 3))
           calling-error "Shardweave needs at least 1 cell; the number of cells is 0.")
  (store-record 0 3)
  (refusal "stored-nb-cell-0" img (lambda () (gimp-plugin-shardweave RUN-WITH-LAST-VALS img lay 7 7))
           calling-error "Shardweave needs at least 1 cell; the number of cells is 0.")
  (store-record 100 3)
  ; The driver caps GIMP's address space, so the estimate exceeds what is available.
  (refusal "memory" img (lambda () (gimp-plugin-shardweave RUN-NONINTERACTIVE img lay 2147483647 3))
           "failed: " "Shardweave needs about 16.0 GiB of memory for a 8 x 6 drawable with 2147483647 cells; about ")
  ; GIMP goes on working: the same image renders.
  (check 'afterwards (guarded (lambda () (gimp-plugin-shardweave RUN-NONINTERACTIVE img lay 10 3)))
         '(ok (#t)))
  (check 'afterwards-layers (map (lambda (l) (car (gimp-item-get-name l))) (layers img))
         '("shardweave" "bg"))
  (gimp-image-delete img))
(finish)
