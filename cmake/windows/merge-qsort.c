/* qsort for the Windows build of libimagequant: the top-down merge sort that Debian's C
 * library uses. libimagequant sorts its palette with a comparison that never reports two
 * colours as equal, so the order of equally popular colours, and with it the pictures it
 * makes, depends on how qsort goes about its work; Windows' own qsort goes another way.
 * Compiled with libimagequant built with -Dqsort=quill_merge_qsort (scripts/windows-deps.sh),
 * it quantises on Windows as on Linux.
 *
 * Origin: written for Quillrake. It follows the algorithm of the GNU C Library's
 * stdlib/msort.c (a top-down merge sort through a scratch buffer, the first half's element
 * first among equals), not its code, which is not copied here.
 * Licence: that of Quillrake, the GNU General Public License version 3 (LICENSE). */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

typedef int (*Compare)(const void*, const void*);

/* Sorts the n elements of size s at b, each half first, then merges them through t: an
 * element of the second half goes first only where the comparison says it is smaller. */
static void MergeSort(char* b, size_t n, size_t s, Compare cmp, char* t) {
  if (n <= 1) return;
  size_t n1 = n / 2, n2 = n - n1;
  char *b1 = b, *b2 = b + n1 * s, *out = t;
  MergeSort(b1, n1, s, cmp, t);
  MergeSort(b2, n2, s, cmp, t);
  while (n1 > 0 && n2 > 0) {
    if (cmp(b1, b2) <= 0) {
      memcpy(out, b1, s);
      b1 += s;
      --n1;
    } else {
      memcpy(out, b2, s);
      b2 += s;
      --n2;
    }
    out += s;
  }
  if (n1 > 0) memcpy(out, b1, n1 * s);
  memcpy(b, t, (n - n2) * s);
}

void quill_merge_qsort(void* base, size_t n, size_t size, Compare cmp) {
  if (n <= 1 || size == 0) return;
  char* t = malloc(n * size);
  if (t == NULL) abort(); /* a palette of at most 256 entries */
  MergeSort(base, n, size, cmp, t);
  free(t);
}
