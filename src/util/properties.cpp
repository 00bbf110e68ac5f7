// Store for text files of "key=value" lines. Values keep their line end so the
// file is written back one entry per line.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "util/properties.h"

// Copies at most size - 1 bytes and then closes the string, so with size 128 a text of 200
// characters keeps its first 127. size must be at least 1, because size - 1 is unsigned and would
// wrap at 0.
static void copy_cut(char *dst, const char *src, size_t size)
{
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Makes a value end in a line feed, so the next entry starts on its own line: "" becomes "\n", "5"
// becomes "5\n" and "5\n" stays. The buffer must have VALUE_SIZE bytes.
static void ensure_lf(char *value)
{
    size_t n = strlen(value);
    if (n == 0 || value[n - 1] != '\n') {
        // A full buffer has no room for one more byte: at length 127 the last character gives way,
        // with the line feed at index 126 and the zero byte at 127.
        if (n >= VALUE_SIZE - 1)
            n = VALUE_SIZE - 2;
        value[n] = '\n';
        value[n + 1] = '\0';
    }
}

// Strips spaces at both ends but no other white space, so the line end of a value read from the
// file survives: " 5\n" becomes "5\n". dest needs room for the trimmed text and its zero byte; a
// text of spaces only gives "".
int trimeSpace(const char *src, char *dest)
{
    if (src == NULL || dest == NULL) {
        printf("trimeSpace error:%d from (src == NULL || dest == NULL)\n", -1);
        return -1;
    }
    const char *b = src;
    while (*b == ' ')
        b++;
    const char *e = src + strlen(src);
    while (e > b && e[-1] == ' ')
        e--;
    // memmove allows dest to overlap src, so a string can be trimmed in place.
    memmove(dest, b, (size_t)(e - b));
    dest[e - b] = '\0';
    return 0;
}

// Gives the node zeroed key and value buffers of its own. *props is written only on success, and
// the caller then owns the node.
int createPropsNode(Properties **props)
{
    if (props == NULL) {
        printf("createProps error:%d from (props == NULL)\n", -100);
        return -100;
    }
    Properties *p = (Properties *)calloc(1, sizeof(Properties));
    char *k = (char *)calloc(1, KEY_SIZE);
    char *v = (char *)calloc(1, VALUE_SIZE);
    if (p == NULL || k == NULL || v == NULL) {
        printf("createProps malloc %ld bytes error:%d\n", (long)sizeof(Properties), -200);
        // free ignores NULL, so whichever of the three allocations succeeded is given back without
        // separate checks.
        free(p);
        free(k);
        free(v);
        return -200;
    }
    p->key = k;
    p->value = v;
    p->pNext = NULL;
    *props = p;
    return 0;
}

static void free_node(Properties *p)
{
    if (p == NULL)
        return;
    free(p->key);
    free(p->value);
    free(p);
}

static void free_all(PROPS_HANDLE *h)
{
    Properties *p = h->pHead;
    while (p != NULL) {
        // The link is read first because it lives in the node about to be freed.
        Properties *n = p->pNext;
        free_node(p);
        p = n;
    }
    free(h->filepath);
    free(h);
}

// Builds a list in file order and hands it over only after the whole file is read, so *handle
// keeps its earlier value on failure. An empty file gives a valid handle without entries. A
// repeated key gets a node for each line.
int init(const char *filepath, void **handle)
{
    if (filepath == NULL || handle == NULL) {
        printf("fun init error:%d from (filepath == NULL || handler == NULL)\n", -1);
        return -1;
    }
    PROPS_HANDLE *h = (PROPS_HANDLE *)calloc(1, sizeof(PROPS_HANDLE));
    if (h == NULL) {
        printf("fun init malloc handle error:%d", -2);
        return -2;
    }
    h->filepath = strdup(filepath);
    FILE *fp = fopen(filepath, "re");
    if (fp == NULL || h->filepath == NULL) {
        printf("fun init open file error:%d from %s\n", -3, filepath);
        if (fp)
            fclose(fp);
        free(h->filepath);
        free(h);
        return -3;
    }
    // The head node carries no entry. It gives the first real entry a predecessor, so appending
    // and deleting need no special case for an empty list.
    int ret = createPropsNode(&h->pHead);
    if (ret != 0) {
        printf("fun init create head node error:%d\n", ret);
        fclose(fp);
        free(h->filepath);
        free(h);
        return ret;
    }
    Properties *tail = h->pHead;
    char line[LINE_BUF_SIZE];
    char part[LINE_BUF_SIZE];
    while (fgets(line, sizeof(line), fp) != NULL) {
        // The first '=' splits the line, so "a=b=c" gives key "a" and value "b=c". A line without
        // one gets no node, and saveConfig writes nodes only.
        char *eq = strchr(line, '=');
        if (eq == NULL)
            continue;
        Properties *node = NULL;
        ret = createPropsNode(&node);
        if (ret != 0) {
            printf("create new node error:%d\n", ret);
            fclose(fp);
            // Nodes may already hang on the list here, so free_all takes the place of the single
            // frees above.
            free_all(h);
            return ret;
        }
        *eq = '\0';
        trimeSpace(line, part);
        copy_cut(node->key, part, KEY_SIZE);
        trimeSpace(eq + 1, part);
        copy_cut(node->value, part, VALUE_SIZE);
        tail->pNext = node;
        tail = node;
    }
    fclose(fp);
    *handle = h;
    return 0;
}

int getCount(void *handle, int *count)
{
    if (handle == NULL || count == NULL) {
        printf("fun getCount error:%d from (handle == NULL || count == NULL)\n", -1);
        return -1;
    }
    int n = 0;
    for (Properties *p = ((PROPS_HANDLE *)handle)->pHead->pNext; p != NULL; p = p->pNext)
        n++;
    *count = n;
    return 0;
}

// Exact, case-sensitive search that returns the first match. prev, when given, receives the node
// before it, possibly the head, and is left alone when nothing matches.
static Properties *find(PROPS_HANDLE *h, const char *key, Properties **prev)
{
    Properties *pr = h->pHead;
    for (Properties *p = h->pHead->pNext; p != NULL; pr = p, p = p->pNext) {
        if (strcmp(p->key, key) == 0) {
            if (prev)
                *prev = pr;
            return p;
        }
    }
    return NULL;
}

int getValue(void *handle, const char *key, char *value)
{
    if (handle == NULL || key == NULL || value == NULL) {
        printf("getValue error:%d from (handle == NULL || key == NULL || value == NULL)\n", -1);
        return -1;
    }
    Properties *p = find((PROPS_HANDLE *)handle, key, NULL);
    if (p == NULL) {
        printf("fun getValue warning: not found the key:%s\n", key);
        return -2;
    }
    // The copy includes the stored line feed, so a file line "a=5" yields "5\n" for key "a".
    strcpy(value, p->value);
    return 0;
}

// Rewrites the whole file from the node after head. The format adds no line feed because the
// values bring theirs.
int saveConfig(const char *filepath, Properties *head)
{
    if (filepath == NULL || head == NULL) {
        printf("fun saveConfig error:%d from (filepath == NULL || head == NULL)\n", -100);
        return -100;
    }
    FILE *fp = fopen(filepath, "we");
    if (fp == NULL) {
        printf("fun saveConfig:open file error:%d from %s\n", -200, filepath);
        return -200;
    }
    for (Properties *p = head->pNext; p != NULL; p = p->pNext) {
        if (fprintf(fp, "%s=%s", p->key, p->value) < 0) {
            printf("fun saveConfig err:%d from (%s=%s)\n", -300, p->key, p->value);
            fflush(fp);
            fclose(fp);
            return -300;
        }
    }
    fflush(fp);
    // fflush has to come first: it passes the stdio buffer to the kernel, and fsync can push out
    // only what the kernel already has.
    fsync(fileno(fp));
    fclose(fp);
    return 0;
}

// Changes the list before the file, so an error code from saveConfig leaves the new value in
// memory.
int setValue(void *handle, const char *key, const char *value)
{
    if (handle == NULL || key == NULL || value == NULL) {
        printf("fun setValue error:%d from (handle == NULL || key == NULL || value == NULL)\n", -1);
        return -1;
    }
    PROPS_HANDLE *h = (PROPS_HANDLE *)handle;
    Properties *p = find(h, key, NULL);
    if (p == NULL)
        return add(handle, key, value);
    copy_cut(p->value, value, VALUE_SIZE);
    ensure_lf(p->value);
    return saveConfig(h->filepath, h->pHead);
}

int add(void *handle, const char *key, const char *value)
{
    if (handle == NULL || key == NULL || value == NULL) {
        printf("fun add error:%d from (handle == NULL || key == NULL || value == NULL)\n", -1);
        return -1;
    }
    PROPS_HANDLE *h = (PROPS_HANDLE *)handle;
    // setValue and add call each other, but on opposite results of find, so a call is handed over
    // at most once.
    if (find(h, key, NULL) != NULL)
        return setValue(handle, key, value);
    Properties *node = NULL;
    int ret = createPropsNode(&node);
    if (ret != 0) {
        printf("fun add error:%d from malloc new node.", ret);
        return ret;
    }
    copy_cut(node->key, key, KEY_SIZE);
    copy_cut(node->value, value, VALUE_SIZE);
    ensure_lf(node->value);
    Properties *tail = h->pHead;
    while (tail->pNext != NULL)
        tail = tail->pNext;
    // The last line of a loaded file may lack its line feed. Without this, adding b=2 after "a=1"
    // would write "a=1b=2". The head is left out because it is not written.
    if (tail != h->pHead)
        ensure_lf(tail->value);
    tail->pNext = node;
    return saveConfig(h->filepath, h->pHead);
}

int del(void *handle, const char *key)
{
    if (handle == NULL || key == NULL) {
        printf("fun del error:%d from (handle == NULL || key == NULL)\n", -1);
        return -1;
    }
    PROPS_HANDLE *h = (PROPS_HANDLE *)handle;
    Properties *prev = NULL;
    Properties *p = find(h, key, &prev);
    if (p == NULL) {
        printf("fun del warning:not found the key:%s\n", key);
        return -2;
    }
    // For the first entry prev is the head node, so pHead itself never changes.
    prev->pNext = p->pNext;
    free_node(p);
    return saveConfig(h->filepath, h->pHead);
}

// The array elements point at the nodes' own strings. They are valid until that entry is deleted
// or the handle released, and a later setValue shows through them.
static int collect(void *handle, char ***out, int *count, bool keys)
{
    int ret = getCount(handle, count);
    if (ret != 0) {
        printf(keys ? "fun getKeys error:%d from getCount \n" : "fun getValues error:%d from getCount \n",
               ret);
        return ret;
    }
    // At least one slot is requested, since malloc(0) may return NULL and an empty list would then
    // look like a failure.
    char **arr = (char **)malloc(sizeof(char *) * (size_t)(*count > 0 ? *count : 1));
    if (arr == NULL) {
        printf(keys ? "fun getKeys error:%d from malloc keys\n" : "fun getValues error:%d from malloc values\n",
               -2);
        return -2;
    }
    int i = 0;
    for (Properties *p = ((PROPS_HANDLE *)handle)->pHead->pNext; p != NULL; p = p->pNext)
        arr[i++] = keys ? p->key : p->value;
    *out = arr;
    return 0;
}

int getKeys(void *handle, char ***keys, int *keyscount)
{
    if (handle == NULL || keys == NULL || keyscount == NULL) {
        printf("fun getKeys error:%d from (handle == NULL || keys == NULL || keyscount == NULL) \n", -1);
        return -1;
    }
    return collect(handle, keys, keyscount, true);
}

int getValues(void *handle, char ***values, int *valuescount)
{
    if (handle == NULL || values == NULL || valuescount == NULL) {
        printf("fun getValues error:%d from (handle == NULL || values == NULL || valuescount == NULL)\n",
               -1);
        return -1;
    }
    return collect(handle, values, valuescount, false);
}

// Frees the array alone, as the strings belong to the nodes. A repeated call finds NULL, which
// free ignores, and returns 0 again.
int free_keys(char ***keys, int *keyscount)
{
    if (keys == NULL || keyscount == NULL) {
        printf("fun free_keys error:%d from (keys == NULL || keyscount == NULL) \n", -1);
        return -1;
    }
    free(*keys);
    *keys = NULL;
    *keyscount = 0;
    return 0;
}

int free_values(char ***values, int *valuescount)
{
    if (values == NULL || valuescount == NULL) {
        printf("fun free_values error:%d from (values == NULL || valuescount == NULL) \n", -1);
        return -1;
    }
    free(*values);
    *values = NULL;
    *valuescount = 0;
    return 0;
}

// Does not save, since setValue, add and del each write the file themselves. Clearing *handle
// makes a second release return -1.
int release(void **handle)
{
    if (handle == NULL || *handle == NULL) {
        printf("release error:%d from (handler == NULL)\n", -1);
        return -1;
    }
    free_all((PROPS_HANDLE *)*handle);
    *handle = NULL;
    return 0;
}
