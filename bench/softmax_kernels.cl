// The four phases of the softmax pipeline as OpenCL C kernels, shaped like the CUDA
// program's so that PoCL runs the same work: one element per work-item, tree reductions
// over local memory with a barrier after every level, per-group results folded by the
// host. The host launches work-groups of 256 (a power of two, which the trees need) and
// passes local memory of one float per work-item.
//
// Indices are unsigned 32-bit and compared unsigned against n, as in the CUDA kernels,
// so the same n is accepted and the same work-items fall out of range.

__kernel void findMax(__global const float* input, __global float* groupMax, int n,
                      __local float* scratch) {
  uint const t = (uint)get_local_id(0);
  uint const i = (uint)get_group_id(0) * (uint)get_local_size(0) + t;
  scratch[t] = i < (uint)n ? input[i] : -INFINITY;
  barrier(CLK_LOCAL_MEM_FENCE);
  for (uint s = (uint)get_local_size(0) / 2; s != 0; s >>= 1) {
    if (t < s) {
      scratch[t] = fmax(scratch[t], scratch[t + s]);
    }
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  if (t == 0) {
    groupMax[get_group_id(0)] = scratch[0];
  }
}

// maxValue is at least every input, so exp never overflows.
__kernel void computeExp(__global const float* input, float maxValue, __global float* output,
                         int n) {
  uint const i = (uint)get_global_id(0);
  if (i < (uint)n) {
    output[i] = exp(input[i] - maxValue);
  }
}

// Adds the upper half onto the lower half at each level, in the operand order the
// CUDA kernel uses, so both trees round the same way.
__kernel void computeSum(__global const float* input, __global float* groupSum, int n,
                         __local float* scratch) {
  uint const t = (uint)get_local_id(0);
  uint const i = (uint)get_group_id(0) * (uint)get_local_size(0) + t;
  scratch[t] = i < (uint)n ? input[i] : 0.0f;
  barrier(CLK_LOCAL_MEM_FENCE);
  for (uint s = (uint)get_local_size(0) / 2; s != 0; s >>= 1) {
    if (t < s) {
      scratch[t] = scratch[t + s] + scratch[t];
    }
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  if (t == 0) {
    groupSum[get_group_id(0)] = scratch[0];
  }
}

__kernel void computeSoftmax(__global float* data, float sumValue, int n) {
  uint const i = (uint)get_global_id(0);
  if (i < (uint)n) {
    data[i] = data[i] / sumValue;
  }
}
