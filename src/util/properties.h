// Store for text files of "key=value" lines.
#ifndef VINTO_PROPERTIES_H
#define VINTO_PROPERTIES_H

// The sizes include the zero byte, so a key holds at most 127 characters.
#define KEY_SIZE 128
#define VALUE_SIZE 128
#define LINE_BUF_SIZE 256

typedef struct Properties {
    char *key;
    char *value;
    struct Properties *pNext;
} Properties;

typedef struct PROPS_HANDLE {
    // Node without an entry of its own; the entries start at pHead->pNext.
    Properties *pHead;
    char *filepath;
} PROPS_HANDLE;

int init(const char *filepath, void **handle);
int getCount(void *handle, int *count);
// No size is passed, so the buffer behind value must have VALUE_SIZE bytes.
int getValue(void *handle, const char *key, char *value);
int setValue(void *handle, const char *key, const char *value);
int add(void *handle, const char *key, const char *value);
int del(void *handle, const char *key);
// The caller gives the array back with free_keys and must not free the single strings.
int getKeys(void *handle, char ***keys, int *keyscount);
int getValues(void *handle, char ***values, int *valuescount);
int free_keys(char ***keys, int *keyscount);
int free_values(char ***values, int *valuescount);
int release(void **handle);
int trimeSpace(const char *src, char *dest);
int createPropsNode(Properties **props);
int saveConfig(const char *filepath, Properties *head);

#endif
