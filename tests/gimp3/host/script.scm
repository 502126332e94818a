; Calls from Script-Fu in the real GIMP 3, headless: named and positional arguments,
; last values from the settings file that script.sh wrote, the argument's range and
; the memory refusal. Writes each result layer to work-dir as <label>.png beside its
; source <label>-src.png and a "compare <label> <nb_cell> <min_size>" line.
(define out (open-output-file (string-append work-dir "results.txt")))
(define (say . xs) (for-each (lambda (x) (write x out) (display " " out)) xs) (newline out))
(define failures 0)
(define (check label actual expected)
  (if (equal? actual expected)
      (say 'ok label)
      (begin (set! failures (+ failures 1))
             (display "FAIL " out) (write label out) (display " got " out) (write actual out)
             (display " expected " out) (write expected out) (newline out))))
(define last-error #f)
(define (*error-hook* . args) (set! last-error args) (apply throw args))
(define (guarded thunk)                     ; -> (ok <return list>) or (error "<message>")
  (set! last-error #f)
  (let ((r (catch 'failed (thunk))))
    (if (eq? r 'failed) (list 'error (car last-error)) (list 'ok r))))
(define (contains? text part)
  (let loop ((i 0))
    (cond ((> (+ i (string-length part)) (string-length text)) #f)
          ((string=? (substring text i (+ i (string-length part))) part) #t)
          (else (loop (+ i 1))))))

(define sample (string-append test-dir "../../../samples/sample.png"))
(define (load-image file) (car (gimp-file-load RUN-NONINTERACTIVE file)))
(define (layers img) (vector->list (car (gimp-image-get-layers img))))
(define (save-alone img layer file)         ; the layer alone: every other one hidden
  (for-each (lambda (l) (gimp-item-set-visible l (if (= l layer) TRUE FALSE))) (layers img))
  (gimp-file-save RUN-NONINTERACTIVE img file -1))

; call takes the image and the source layer and makes the call.
(define (render-case label call expect-nb expect-ms)
  (let* ((img (load-image sample))
         (src (car (layers img)))
         (reply (guarded (lambda () (call img src)))))
    (check (list label 'reply) (car reply) 'ok)
    (check (list label 'layers) (length (layers img)) 2)
    (if (eq? (car reply) 'ok)
        (begin
          (check (list label 'returns-the-layer) (car (cadr reply)) (car (layers img)))
          (save-alone img src (string-append work-dir label "-src.png"))
          (save-alone img (car (layers img)) (string-append work-dir label ".png"))
          (say 'compare label expect-nb expect-ms)))
    (gimp-image-delete img)))

(define (refusal-case label call message-part)
  (let* ((img (load-image sample))
         (src (car (layers img)))
         (reply (guarded (lambda () (call img src)))))
    (say 'message label reply)
    (check (list label 'refused) (and (eq? (car reply) 'error) (contains? (cadr reply) message-part)) #t)
    (check (list label 'layers) (length (layers img)) 1)
    (gimp-image-delete img)))

; The settings file holds 77 and 9: a last-values run takes them over what it passes.
(render-case "last-values"
             (lambda (img src) (plug-in-shardweave #:run-mode RUN-WITH-LAST-VALS #:image img
                                                   #:drawables (vector src) #:nb-cell 5 #:min-size 1))
             77 9)
(render-case "noninteractive-ignores-last-values"
             (lambda (img src) (plug-in-shardweave #:image img #:drawables (vector src)
                                                   #:nb-cell 40 #:min-size 0))
             40 0)
(render-case "defaults"
             (lambda (img src) (plug-in-shardweave #:image img #:drawables (vector src)))
             100 3)
(render-case "negative-min-size"
             (lambda (img src) (plug-in-shardweave #:min-size -3 #:nb-cell 30 #:drawables (vector src)
                                                   #:image img))
             30 -3)
(render-case "positional"
             (lambda (img src) (plug-in-shardweave RUN-NONINTERACTIVE img (vector src) 60 2))
             60 2)
(refusal-case "nb-cell-0"
              (lambda (img src) (plug-in-shardweave #:image img #:drawables (vector src) #:nb-cell 0))
              "out of range")
; gimp-console has no display for the dialog.
(refusal-case "interactive-without-display"
              (lambda (img src) (plug-in-shardweave #:run-mode RUN-INTERACTIVE #:image img
                                                    #:drawables (vector src)))
              "without a display")
; script.sh caps the address space at 8 GiB.
(refusal-case "memory"
              (lambda (img src) (plug-in-shardweave #:image img #:drawables (vector src)
                                                    #:nb-cell 2147483647))
              "with 2147483647 cells; about")
(say 'done failures)
(close-output-port out)
