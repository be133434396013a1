/* libhangul's own API as a whole process, the baseline that
 * process_bench.py runs beside the command-line host, on the same input.
 *
 *   libhangul_process hanja HANJA_TXT SYMBOL_TXT < texts
 *     loads both tables (hanja_table_load), then looks every line of
 *     standard input up in both (hanja_table_match_prefix) and reads each
 *     candidate's value; writes only the number of candidates, at the end.
 *   libhangul_process compose < keys
 *     composes every line of standard input on layout "2": each byte to
 *     hangul_ic_process, its commit string read, then hangul_ic_flush;
 *     writes only the number of characters, at the end.
 */
#include <hangul.h>
#include <stdio.h>
#include <string.h>

static size_t Length(const ucschar* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

static int MatchHanja(const char* hanja_path, const char* symbol_path) {
  HanjaTable* tables[2] = {hanja_table_load(hanja_path),
                           hanja_table_load(symbol_path)};
  if (tables[0] == NULL || tables[1] == NULL) {
    fprintf(stderr, "libhangul_process: cannot load the tables\n");
    return 1;
  }
  static char line[1 << 16];
  size_t candidates = 0;
  while (fgets(line, sizeof(line), stdin) != NULL) {
    line[strcspn(line, "\n")] = '\0';
    for (int t = 0; t < 2; ++t) {
      HanjaList* list = hanja_table_match_prefix(tables[t], line);
      if (list == NULL) continue;
      const int size = hanja_list_get_size(list);
      for (int i = 0; i < size; ++i) {
        candidates += hanja_list_get_nth_value(list, (unsigned)i)[0] != 0;
      }
      hanja_list_delete(list);
    }
  }
  printf("%zu candidates\n", candidates);
  hanja_table_delete(tables[0]);
  hanja_table_delete(tables[1]);
  return 0;
}

static int ComposeKeys(void) {
  HangulInputContext* context = hangul_ic_new("2");
  static char line[1 << 20];
  size_t characters = 0;
  while (fgets(line, sizeof(line), stdin) != NULL) {
    line[strcspn(line, "\n")] = '\0';
    hangul_ic_reset(context);
    for (const char* key = line; *key != '\0'; ++key) {
      hangul_ic_process(context, *key);
      characters += Length(hangul_ic_get_commit_string(context));
    }
    characters += Length(hangul_ic_flush(context));
  }
  printf("%zu characters\n", characters);
  hangul_ic_delete(context);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "hanja") == 0) {
    return MatchHanja(argv[2], argv[3]);
  }
  if (argc == 2 && strcmp(argv[1], "compose") == 0) return ComposeKeys();
  fprintf(stderr,
          "usage: libhangul_process hanja HANJA_TXT SYMBOL_TXT < texts\n"
          "       libhangul_process compose < keys\n");
  return 2;
}
