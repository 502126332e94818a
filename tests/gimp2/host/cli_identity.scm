; The plug-in on files that the command-line tool reads too. For every
; (label file nb_cell min_size) entry of work-dir/cases.scm, GIMP opens
; the file, runs the procedure and saves the new layer as <label>-gimp.png.
(load (string-append test-dir "lib.scm"))

(define (run-case label file nb ms)
  (let* ((img (load-png (string-append work-dir file)))
         (src (car (gimp-image-get-active-drawable img))))
    (check (list label 'reply) (guarded (lambda () (gimp-plugin-shardweave RUN-NONINTERACTIVE img src nb ms)))
           '(ok (#t)))
    (save-layer img (car (layers img)) (string-append work-dir label "-gimp.png"))
    (gimp-image-delete img)))

(define cases (open-input-file (string-append work-dir "cases.scm")))
(let loop ((c (read cases)))
  (if (not (eof-object? c))
      (begin (apply run-case c) (loop (read cases)))))
(finish)
