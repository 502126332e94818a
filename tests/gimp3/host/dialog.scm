; Interactive runs in the GIMP 3 GUI: every call opens the dialog, which dialog.sh
; answers case by case in this same order. Writes each result layer to work-dir as
; <label>.png beside its source <label>-src.png and a "compare <label> <nb_cell>
; <min_size>" line.
(gimp-message-set-handler CONSOLE)
(define out (open-output-file (string-append work-dir "results.txt")))
(define (say . xs) (for-each (lambda (x) (write x out) (display " " out)) xs) (newline out))
(define failures 0)
(define (check label actual expected)
  (if (equal? actual expected)
      (say 'ok label)
      (begin (set! failures (+ failures 1))
             (display "FAIL " out) (write label out) (display " got " out) (write actual out)
             (display " expected " out) (write expected out) (newline out))))
(define rgba (string-append test-dir "../../gimp2/host/rgba64x48.png"))
(define (layers img) (vector->list (car (gimp-image-get-layers img))))
(define (save-alone img layer file)
  (for-each (lambda (l) (gimp-item-set-visible l (if (= l layer) TRUE FALSE))) (layers img))
  (gimp-file-save RUN-NONINTERACTIVE img file -1))
(define displays '())
(define (open-image)                        ; a fresh copy of the fixture in a window of its own
  (let ((img (car (gimp-file-load RUN-NONINTERACTIVE rgba))))
    (set! displays (cons (car (gimp-display-new img)) displays))
    img))
(define (close-image)                       ; the image goes with its only display
  (gimp-display-delete (car displays))
  (set! displays (cdr displays)))
(define (interactive img)                   ; -> the reply; the caller offers 64 and 4
  (let ((src (car (reverse (layers img)))))
    (catch '(failed)
      (plug-in-shardweave #:run-mode RUN-INTERACTIVE #:image img #:drawables (vector src)
                          #:nb-cell 64 #:min-size 4))))

; expect-nb #f: the call must be cancelled and add nothing.
(define (dialog-case label expect-nb expect-ms)
  (let* ((img (open-image))
         (src (car (layers img)))
         (reply (interactive img)))
    (say 'reply label reply)
    (if expect-nb
        (begin
          (check (list label 'reply) (length reply) 1)
          (check (list label 'layers) (length (layers img)) 2)
          (save-alone img src (string-append work-dir label "-src.png"))
          (save-alone img (car (layers img)) (string-append work-dir label ".png"))
          (say 'compare label expect-nb expect-ms))
        (begin
          (check (list label 'reply) reply '(#f))
          (check (list label 'layers) (length (layers img)) 1)))
    (close-image)))

; Nothing stored yet: the dialog shows what the caller offers.
(dialog-case "untouched" 64 4)
(dialog-case "typed" 57 5)
; GIMP keeps the values of the last run that was not cancelled and shows them next.
(dialog-case "shows-last-values" 57 5)
(dialog-case "cancel" #f #f)
(dialog-case "escape" #f #f)
(dialog-case "after-cancel" 57 5)
; One undo step takes the whole mosaic away: dialog.sh presses Ctrl+Z in the image
; window while the second dialog is open, then escapes it.
(let* ((img (open-image)))
  (check '(undo render) (length (interactive img)) 1)
  (check '(undo layers-before) (length (layers img)) 2)
  (check '(undo second-reply) (interactive img) '(#f))
  (check '(undo layers-after) (map (lambda (l) (car (gimp-item-get-name l))) (layers img))
         '("Background"))
  (close-image))
(say 'done failures)
(close-output-port out)
(gimp-quit 1)
