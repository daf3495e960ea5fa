/* The edgeboost module's C part, over libedgeboost: enhance() takes any 2-D
   buffer of 8- or 16-bit samples and returns a new one of the same type and
   shape; enhance_file() enhances every image of a PGM file into another.
   Python's lock is released while the library works, so that threads
   enhance at once; a failure is raised with the library's reason. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <edgeboost.h>
#include <stdint.h>
#include <string.h>

/* A caller's 2-D buffer as the library takes it: its samples' size, and
   rows that may be strided but hold their samples side by side; a buffer
   whose samples are spread out is copied so first. */
struct Samples {
    /* Held from take_samples until release_samples, which keeps the exporter's memory in place
       while rows points into it. */
    Py_buffer view;
    /* NULL unless take_samples had to pack the samples; owned here and freed by release_samples. */
    char* copy;
    /* Borrowed: either view.buf or copy, so it must not be used after release_samples. */
    const void* rows;
    /* The stride is in bytes, the height and width in samples. */
    Py_ssize_t stride, height, width;
    int sample_size;
};

/* Valid once PyObject_GetBuffer has succeeded, whether or not a copy was made, since PyMem_Free
   takes NULL. It needs Python's lock, so enhance() calls it outside the unlocked stretch. */
static void release_samples(struct Samples* samples) {
    PyMem_Free(samples->copy);
    PyBuffer_Release(&samples->view);
}

/* 0, or -1 with TypeError or ValueError raised. */
static int take_samples(PyObject* image, struct Samples* samples) {
    /* Makes copy NULL, so the failure paths below can call release_samples before any copy exists. */
    memset(samples, 0, sizeof *samples);
    /* Asks for format and strides but not for writable memory, so read-only images are taken too.
       On failure no view is held, so there is nothing to release. */
    if (PyObject_GetBuffer(image, &samples->view, PyBUF_RECORDS_RO) != 0) return -1;
    Py_buffer* view = &samples->view;
    /* In the buffer protocol a NULL format means unsigned bytes. */
    const char* format = view->format != NULL ? view->format : "B";
    /* Both prefixes mean the machine's byte order, so "=H" is compared as "H". An explicit '<' or
       '>' is kept and ends in the TypeError below. */
    if (*format == '=' || *format == '@') ++format;
    if (strcmp(format, "B") == 0 && view->itemsize == 1) {
        samples->sample_size = 1;
    } else if (strcmp(format, "H") == 0 && view->itemsize == 2) {
        samples->sample_size = 2;
    } else {
        PyErr_Format(PyExc_TypeError,
                     "the image's samples are '%s', not uint8 ('B') or uint16 in the machine's byte order ('H')",
                     view->format != NULL ? view->format : "B");
        release_samples(samples);
        return -1;
    }
    /* Checked before shape[1] and strides[1] are read, which a 1-D view does not have. */
    if (view->ndim != 2) {
        PyErr_Format(PyExc_ValueError, "the image has %d dimensions, not 2 (rows and columns)", view->ndim);
        release_samples(samples);
        return -1;
    }
    samples->height = view->shape[0];
    samples->width = view->shape[1];
    /* The library takes width and height as int; the casts in enhance() rely on this range. */
    if (samples->height < 1 || samples->width < 1 || samples->height > INT32_MAX || samples->width > INT32_MAX) {
        PyErr_Format(PyExc_ValueError, "an image of %zd rows of %zd samples: each is 1 to 2147483647", samples->height,
                     samples->width);
        release_samples(samples);
        return -1;
    }
    samples->rows = view->buf;
    samples->stride = view->strides[0];
    const Py_ssize_t row_size = samples->width * view->itemsize;
    /* Rows are used where they lie only if they meet the library's rules on stride and alignment.
       For a 4 by 6 uint8 array, every second row (stride 12, sample step 1) needs no copy; every
       second column (width 3, sample step 2) is packed to stride 3; rows in reverse (stride -6)
       are packed as well, being below the row size of 6. */
    if (view->strides[1] != view->itemsize || samples->stride < row_size ||
        (uintptr_t)view->buf % (uintptr_t)view->itemsize != 0 || samples->stride % view->itemsize != 0) {
        samples->copy = (char*)PyMem_Malloc((size_t)(row_size * samples->height));
        if (samples->copy == NULL) {
            release_samples(samples);
            PyErr_NoMemory();
            return -1;
        }
        /* 'C' writes row after row without gaps, whatever the view's own layout, which is why the
           stride becomes row_size. */
        if (PyBuffer_ToContiguous(samples->copy, view, row_size * samples->height, 'C') != 0) {
            release_samples(samples);
            return -1;
        }
        samples->rows = samples->copy;
        samples->stride = row_size;
    }
    return 0;
}

/* A new array of the input's type and shape: a numpy array for one, else a
   memoryview of a bytearray, cast to the samples' format. */
static PyObject* new_image_like(PyObject* image, const struct Samples* samples) {
    /* numpy is optional: a failed import is cleared below and the memoryview path serves instead. */
    PyObject* numpy = PyImport_ImportModule("numpy");
    if (numpy != NULL) {
        PyObject* ndarray = PyObject_GetAttrString(numpy, "ndarray");
        const int is_array = ndarray != NULL && PyObject_IsInstance(image, ndarray) == 1;
        Py_XDECREF(ndarray);
        if (is_array) {
            /* Passing on the image's own dtype object gives the result the same sample type. The
               array starts with unset samples; the library fills every one when it succeeds, and
               enhance() drops the array when it fails. */
            PyObject* dtype = PyObject_GetAttrString(image, "dtype");
            PyObject* made =
                dtype != NULL ? PyObject_CallMethod(numpy, "empty", "((nn)O)", samples->height, samples->width, dtype)
                              : NULL;
            Py_XDECREF(dtype);
            Py_DECREF(numpy);
            return made;
        }
        Py_DECREF(numpy);
    } else {
        PyErr_Clear();
    }
    /* Flat storage first: 2 rows of 3 uint16 samples take 12 bytes, which the cast below presents
       as "H" with shape (2, 3). Each memoryview keeps the bytearray alive, so the local references
       can be dropped. */
    PyObject* bytes = PyByteArray_FromStringAndSize(NULL, samples->height * samples->width * samples->sample_size);
    if (bytes == NULL) return NULL;
    PyObject* view = PyMemoryView_FromObject(bytes);
    Py_DECREF(bytes);
    if (view == NULL) return NULL;
    PyObject* made = PyObject_CallMethod(view, "cast", "s(nn)", samples->sample_size == 1 ? "B" : "H", samples->height,
                                         samples->width);
    Py_DECREF(view);
    return made;
}

/* Returns NULL so that a caller can raise and return in one statement. EDGEBOOST_SYSTEM covers
   memory as well as files, so the library running out of memory is also an OSError. */
static PyObject* raise_reason(int status, const char* reason) {
    PyErr_SetString(status == EDGEBOOST_SYSTEM ? PyExc_OSError : PyExc_ValueError, reason);
    return NULL;
}

/* The first line, closed by "--" and a blank line, is what Python parses as the signature for
   help() and inspect. */
PyDoc_STRVAR(enhance_doc,
             "enhance(image, level=9, maxval=None)\n--\n\n"
             "Returns the image edge-enhanced at the level, 1 (mild) to 9 (strong), as the\n"
             "edgeboost tool enhances it: a new array of the same type and shape. The image\n"
             "is any 2-D buffer of uint8 or uint16 samples (a numpy array, C-ordered or\n"
             "strided). maxval is the samples' top, 255 or 65535 by the type; give it where\n"
             "the image holds fewer bits (1023 for 10-bit samples in uint16), as a PGM\n"
             "image's maxval would. Raises TypeError for another type of sample, and\n"
             "ValueError for a bad level, shape or maxval, or a sample above maxval.");

/* Takes the input's buffer, makes the result, then lets the library write straight into the
   result's memory. Once take_samples succeeds, every way out must release samples, and a failure
   after the result exists must drop it too. */
static PyObject* enhance(PyObject* module, PyObject* args, PyObject* keywords) {
    (void)module;
    static char* names[] = {"image", "level", "maxval", NULL};
    PyObject* image;
    int level = 9;
    PyObject* maxval_object = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "O|iO:enhance", names, &image, &level, &maxval_object))
        return NULL;
    struct Samples samples;
    if (take_samples(image, &samples) != 0) return NULL;
    unsigned long maxval = samples.sample_size == 1 ? 255 : 65535;
    if (maxval_object != Py_None) {
        /* The error value is also a possible number, so only PyErr_Occurred tells them apart. A
           negative or too large number gives OverflowError, turned into ValueError; a TypeError
           for a non-integer stays as it is. */
        maxval = PyLong_AsUnsignedLong(maxval_object);
        if (PyErr_Occurred()) {
            release_samples(&samples);
            if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
                PyErr_Clear();
                PyErr_SetString(PyExc_ValueError, "maxval is out of range");
            }
            return NULL;
        }
    }
    PyObject* result = new_image_like(image, &samples);
    Py_buffer out;
    /* Asks for writable, contiguous memory, so the output stride is simply width times sample
       size. */
    if (result == NULL || PyObject_GetBuffer(result, &out, PyBUF_CONTIG) != 0) {
        Py_XDECREF(result);
        release_samples(&samples);
        return NULL;
    }
    char reason[EDGEBOOST_REASON_SIZE];
    int status;
    /* No Python object may be touched until the lock is back. The two held buffers keep the input
       and output memory in place meanwhile. */
    Py_BEGIN_ALLOW_THREADS;
    /* A maxval beyond 32 bits is passed as 0, which the library refuses; a plain cast would turn
       4294967551 into an acceptable 255. */
    status = edgeboost_enhance(samples.rows, samples.stride, out.buf, samples.width * samples.sample_size,
                               (int)samples.width, (int)samples.height, samples.sample_size,
                               maxval > 0xffffffffUL ? 0u : (unsigned)maxval, level, reason, sizeof reason);
    Py_END_ALLOW_THREADS;
    PyBuffer_Release(&out);
    release_samples(&samples);
    if (status != EDGEBOOST_OK) {
        Py_DECREF(result);
        return raise_reason(status, reason);
    }
    return result;
}

PyDoc_STRVAR(enhance_file_doc,
             "enhance_file(source, destination, level=9)\n--\n\n"
             "Enhances every PGM image of the file source into the file destination, made\n"
             "anew, as the edgeboost tool does, at the level, 1 to 9. Raises OSError where\n"
             "a file cannot be opened, read or written, and ValueError for a bad level or\n"
             "input that is no PGM image, each with the library's message.");

static PyObject* enhance_file(PyObject* module, PyObject* args, PyObject* keywords) {
    (void)module;
    static char* names[] = {"source", "destination", "level", NULL};
    PyObject *source, *destination;
    int level = 9;
    /* The converter accepts str, bytes and path objects and hands back new bytes references, owned
       here. If a later argument fails to parse, the parser itself releases what was already
       converted. */
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "O&O&|i:enhance_file", names, PyUnicode_FSConverter, &source,
                                     PyUnicode_FSConverter, &destination, &level))
        return NULL;
    char reason[EDGEBOOST_REASON_SIZE];
    int status;
    Py_BEGIN_ALLOW_THREADS;
    status =
        edgeboost_enhance_file(PyBytes_AS_STRING(source), PyBytes_AS_STRING(destination), level, reason, sizeof reason);
    Py_END_ALLOW_THREADS;
    /* Dropped only after the call, which reads the names from inside these objects without the
       lock. */
    Py_DECREF(source);
    Py_DECREF(destination);
    if (status != EDGEBOOST_OK) return raise_reason(status, reason);
    Py_RETURN_NONE;
}

/* Both functions take a third argument, the keywords, so they are cast to the table's two-argument
   type; METH_KEYWORDS makes Python pass all three. */
static PyMethodDef methods[] = {
    {"enhance", (PyCFunction)(void (*)(void))enhance, METH_VARARGS | METH_KEYWORDS, enhance_doc},
    {"enhance_file", (PyCFunction)(void (*)(void))enhance_file, METH_VARARGS | METH_KEYWORDS, enhance_file_doc},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "edgeboost._edgeboost",
    "The edgeboost module's calls on libedgeboost.",
    -1,
    methods,
    NULL,
    NULL,
    NULL,
    NULL,
};

/* Python finds this function by name: PyInit_ followed by the last part of the module's name. */
PyMODINIT_FUNC PyInit__edgeboost(void) {
    PyObject* module = PyModule_Create(&module_definition);
    if (module == NULL) return NULL;
    /* Asked of the library in use at run time, not taken from the header: 10200 gives 1, then 102
       % 100 = 2, then 0, so "1.2.0". */
    const int version = edgeboost_version();
    if (PyModule_AddObject(module, "__version__",
                           PyUnicode_FromFormat("%d.%d.%d", version / 10000, version / 100 % 100, version % 100)) !=
        0) {
        Py_DECREF(module);
        return NULL;
    }
    return module;
}
