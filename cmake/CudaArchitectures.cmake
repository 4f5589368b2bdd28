# The program's fat binary carries sm_52 machine code and compute_52 PTX. A toolkit
# that can no longer build for 52 gets the oldest architecture it does support,
# again as machine code plus PTX. -DCMAKE_CUDA_ARCHITECTURES=... overrides both.
set(SOFTMAX_PREFERRED_CUDA_ARCHITECTURE 52)

if(DEFINED CMAKE_CUDA_ARCHITECTURES)
  message(STATUS "CUDA architectures: ${CMAKE_CUDA_ARCHITECTURES} (set by the user)")
  return()
endif()

if(NOT CMAKE_CUDA_COMPILER)
  find_program(softmax_nvcc nvcc HINTS ENV CUDACXX PATHS /usr/local/cuda/bin)
  set(softmax_nvcc_path "${softmax_nvcc}")
else()
  set(softmax_nvcc_path "${CMAKE_CUDA_COMPILER}")
endif()
if(NOT softmax_nvcc_path)
  message(FATAL_ERROR "nvcc was not found: put the CUDA toolkit's bin folder on PATH")
endif()

execute_process(COMMAND "${softmax_nvcc_path}" --list-gpu-arch
                OUTPUT_VARIABLE softmax_arch_list RESULT_VARIABLE softmax_arch_result
                ERROR_QUIET)
string(REGEX MATCHALL "compute_[0-9]+" softmax_arches "${softmax_arch_list}")
set(softmax_supported "")
foreach(arch IN LISTS softmax_arches)
  string(REPLACE "compute_" "" number "${arch}")
  list(APPEND softmax_supported ${number})
endforeach()

if(softmax_arch_result EQUAL 0 AND softmax_supported
   AND NOT SOFTMAX_PREFERRED_CUDA_ARCHITECTURE IN_LIST softmax_supported)
  list(SORT softmax_supported COMPARE NATURAL)
  list(GET softmax_supported 0 softmax_oldest)
  message(STATUS "CUDA architectures: ${softmax_oldest} (this nvcc cannot build for "
                 "${SOFTMAX_PREFERRED_CUDA_ARCHITECTURE}; using its oldest, as sm_${softmax_oldest} code plus compute_${softmax_oldest} PTX)")
  set(CMAKE_CUDA_ARCHITECTURES ${softmax_oldest} CACHE STRING "CUDA architectures")
else()
  set(CMAKE_CUDA_ARCHITECTURES ${SOFTMAX_PREFERRED_CUDA_ARCHITECTURE} CACHE STRING "CUDA architectures")
  message(STATUS "CUDA architectures: ${SOFTMAX_PREFERRED_CUDA_ARCHITECTURE}")
endif()
