;; The key models' one heavy step as a WebAssembly SIMD kernel: sixteen outputs of a convolution (or of
;; the dense layer) at once, one f32x4 lane per output. Regenerate networkKernel.ts after a change:
;; tools/keymodel/build_network_kernel.sh (needs Debian's wabt).
;;
;; For each row r < rows and column c < cols:
;;   out[r·outRow + c·outPixel + 0..15] = max(0, bias[0..15] + Σ over k < kernelRows, j < run of
;;     in[r·inRow + c·inPixel + k·inRow + j] · weights[(k·run + j)·16 + 0..15])
;; Pointers and strides are in bytes; every count is at least 1.
(module
  (memory (export "memory") 1)
  (func (export "block16")
    (param $in i32) (param $inRow i32) (param $inPixel i32) (param $kernelRows i32) (param $run i32)
    (param $weights i32) (param $bias i32) (param $out i32) (param $outRow i32) (param $outPixel i32)
    (param $rows i32) (param $cols i32)
    (local $r i32) (local $c i32) (local $k i32)
    (local $window i32) (local $p i32) (local $end i32) (local $w i32) (local $to i32)
    (local $x v128) (local $a0 v128) (local $a1 v128) (local $a2 v128) (local $a3 v128)
    (loop $eachRow
      (local.set $c (i32.const 0))
      (loop $eachColumn
        (local.set $a0 (v128.load offset=0 (local.get $bias)))
        (local.set $a1 (v128.load offset=16 (local.get $bias)))
        (local.set $a2 (v128.load offset=32 (local.get $bias)))
        (local.set $a3 (v128.load offset=48 (local.get $bias)))
        (local.set $window
          (i32.add (local.get $in)
            (i32.add (i32.mul (local.get $r) (local.get $inRow)) (i32.mul (local.get $c) (local.get $inPixel)))))
        (local.set $w (local.get $weights))
        (local.set $k (i32.const 0))
        (loop $eachKernelRow
          (local.set $p (i32.add (local.get $window) (i32.mul (local.get $k) (local.get $inRow))))
          (local.set $end (i32.add (local.get $p) (i32.shl (local.get $run) (i32.const 2))))
          (loop $eachInput
            (local.set $x (v128.load32_splat (local.get $p)))
            (local.set $a0 (f32x4.add (local.get $a0) (f32x4.mul (local.get $x) (v128.load offset=0 (local.get $w)))))
            (local.set $a1 (f32x4.add (local.get $a1) (f32x4.mul (local.get $x) (v128.load offset=16 (local.get $w)))))
            (local.set $a2 (f32x4.add (local.get $a2) (f32x4.mul (local.get $x) (v128.load offset=32 (local.get $w)))))
            (local.set $a3 (f32x4.add (local.get $a3) (f32x4.mul (local.get $x) (v128.load offset=48 (local.get $w)))))
            (local.set $p (i32.add (local.get $p) (i32.const 4)))
            (local.set $w (i32.add (local.get $w) (i32.const 64)))
            (br_if $eachInput (i32.lt_u (local.get $p) (local.get $end))))
          (local.set $k (i32.add (local.get $k) (i32.const 1)))
          (br_if $eachKernelRow (i32.lt_u (local.get $k) (local.get $kernelRows))))
        ;; pmax(a, 0) is a < 0 ? 0 : a, the plain path's rectifier.
        (local.set $to
          (i32.add (local.get $out)
            (i32.add (i32.mul (local.get $r) (local.get $outRow)) (i32.mul (local.get $c) (local.get $outPixel)))))
        (v128.store offset=0 (local.get $to) (f32x4.pmax (local.get $a0) (v128.const f32x4 0 0 0 0)))
        (v128.store offset=16 (local.get $to) (f32x4.pmax (local.get $a1) (v128.const f32x4 0 0 0 0)))
        (v128.store offset=32 (local.get $to) (f32x4.pmax (local.get $a2) (v128.const f32x4 0 0 0 0)))
        (v128.store offset=48 (local.get $to) (f32x4.pmax (local.get $a3) (v128.const f32x4 0 0 0 0)))
        (local.set $c (i32.add (local.get $c) (i32.const 1)))
        (br_if $eachColumn (i32.lt_u (local.get $c) (local.get $cols))))
      (local.set $r (i32.add (local.get $r) (i32.const 1)))
      (br_if $eachRow (i32.lt_u (local.get $r) (local.get $rows))))))
