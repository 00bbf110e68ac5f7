// Singly linked list; its user serialises access.
#include <stdlib.h>

#include "util/common.h"

// Keeps a singly linked list in which insertion and removal update size, head and tail together. A
// position is named by the element before it, and NULL stands for the front. Elements are
// allocated and freed here, while the data pointers belong to the caller until list_destroy passes
// them to the destroy callback, if one is set.
void list_init(List *list, void (*destroy)(void *data))
{
    list->size = 0;
    list->destroy = destroy;
    list->match = NULL;
    list->head = NULL;
    list->tail = NULL;
}

int list_ins_next(List *list, ListElmt *element, const void *data)
{
    ListElmt *new_element = (ListElmt *)malloc(sizeof(ListElmt));
    if (new_element == NULL)
        return -1;
    new_element->data = (void *)data;
    if (element == NULL) {
        if (list->size == 0)
            list->tail = new_element;
        new_element->next = list->head;
        list->head = new_element;
    } else {
        // Test for the old tail before element->next is overwritten, otherwise the tail could not
        // be recognised.
        if (element->next == NULL)
            list->tail = new_element;
        new_element->next = element->next;
        element->next = new_element;
    }
    list->size++;
    return 0;
}

int list_rem_next(List *list, ListElmt *element, void **data)
{
    ListElmt *old_element;
    if (list->size == 0)
        return -1;
    if (element == NULL) {
        old_element = list->head;
        *data = old_element->data;
        list->head = old_element->next;
        if (list->size == 1)
            list->tail = NULL;
    } else {
        // Nothing follows the tail, so the call fails and *data stays untouched.
        if (element->next == NULL)
            return -1;
        old_element = element->next;
        *data = old_element->data;
        element->next = old_element->next;
        if (element->next == NULL)
            list->tail = element;
    }
    free(old_element);
    list->size--;
    return 0;
}

void list_destroy(List *list)
{
    void *data;
    while (list->size > 0) {
        if (list_rem_next(list, NULL, &data) == 0 && list->destroy != NULL)
            list->destroy(data);
    }
    list->head = NULL;
    list->tail = NULL;
}
